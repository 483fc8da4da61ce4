"""Reads pixels of an X screen through Xlib (ctypes, no extra module), in a loop on a thread
of its own, fast enough to see a frame that lasts a few tens of ms.

A sampler measures every area it was given once per round and keeps (time, [measure per
area]); subclasses say what to measure: `ScreenSampler` the share of light pixels,
`ColourSampler` the colour.

    with ScreenSampler(display.name, [(0, 0, 1920, 1080), (1920, 0, 1280, 720)]) as screen:
        ...
    light = screen.light_frames()
A sampler with OWN_PROCESS set runs its loop in a child process, so that the test's own work
never holds it up; its samples reach `samples` through a pipe as they are taken.
"""

import ctypes
import ctypes.util
import multiprocessing
import os
import threading
import time

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def open_xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11"))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.POINTER(XImage)
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


class Sampler:
    INTERVAL = 0.0  # pause between rounds
    OWN_PROCESS = False

    def __init__(self, display_name, areas):
        self.display_name = display_name
        self.areas = list(areas)
        self.samples = []  # (time, [measure per area])
        self._stop = threading.Event()
        self._thread = None
        self.lib = self.display = self.root = None

    def measure(self, area):
        raise NotImplementedError

    def row(self, x, y, width):
        """The pixels of one row as bytes, 4 per pixel (blue, green, red, unused), or None."""
        image = self.lib.XGetImage(self.display, self.root, x, y, width, 1, ALL_PLANES, ZPIXMAP)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {img.bits_per_pixel} bits per pixel")
            return ctypes.string_at(img.data, width * 4)
        finally:
            self.lib.XFree(image.contents.data)
            self.lib.XFree(image)

    def _run(self, deliver=None):
        deliver = deliver or self.samples.append
        self.lib = open_xlib()
        self.display = self.lib.XOpenDisplay(self.display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {self.display_name}")
        self.root = self.lib.XDefaultRootWindow(self.display)
        try:
            while not self._stop.is_set():
                measures = [self.measure(area) for area in self.areas]
                deliver((time.monotonic(), measures))
                if self.INTERVAL:
                    self._stop.wait(self.INTERVAL)
        finally:
            self.lib.XCloseDisplay(self.display)

    def __enter__(self):
        if not self.OWN_PROCESS:
            self._thread = threading.Thread(target=self._run, daemon=True)
            self._thread.start()
            return self
        context = multiprocessing.get_context("spawn")
        self._stop = context.Event()
        receiving, sending = context.Pipe(duplex=False)
        self._process = context.Process(target=_sample_in_child,
                                        args=(type(self), self.display_name, self.areas,
                                              self._stop, sending), daemon=True)
        self._process.start()
        sending.close()
        self._thread = threading.Thread(target=self._receive, args=(receiving,), daemon=True)
        self._thread.start()
        return self

    def _receive(self, receiving):
        with receiving:
            while True:
                try:
                    self.samples.append(receiving.recv())
                except EOFError:
                    return

    def __exit__(self, *exc):
        self._stop.set()
        if self.OWN_PROCESS:
            self._process.join(timeout=10)
            if self._process.is_alive():
                self._process.kill()
                self._process.join()
        self._thread.join(timeout=10)

    def between(self, start, end):
        return [(t, measures) for t, measures in self.samples if start <= t <= end]

    def of(self, area, since=0.0):
        """(time, measure) of one area, from `since` on."""
        return [(t, measures[area]) for t, measures in self.samples if t >= since]


def _sample_in_child(kind, display_name, areas, stop, sending):
    try:
        # Ahead of the program under test for the processor, where that is allowed (root).
        os.nice(-10)
    except OSError:
        pass
    sampler = kind(display_name, areas)
    sampler._stop = stop
    with sending:
        sampler._run(sending.send)


class ColourSampler(Sampler):
    """The colour of every area, as RRGGBB: the per-channel median of three points on one row
    at three quarters of the area's height, clear of the page's centred marks and of a
    video's corner. An area of one pixel gives that pixel's colour."""

    POINTS = (0.3, 0.5, 0.7)  # across the width
    ROW = 0.75                # down the height
    # Far finer than a crossfade, and leaves the X server to the program under test most of
    # the time.
    INTERVAL = 0.01
    OWN_PROCESS = True

    def measure(self, area):
        x, y, width, height = area
        left = x + int(width * self.POINTS[0])
        span = x + int(width * self.POINTS[-1]) - left + 1
        pixels = self.row(left, y + int(height * self.ROW), span)
        if pixels is None:
            return None
        channels = [[], [], []]
        for share in self.POINTS:
            offset = (x + int(width * share) - left) * 4
            blue, green, red = pixels[offset], pixels[offset + 1], pixels[offset + 2]
            for channel, value in zip(channels, (red, green, blue)):
                channel.append(value)
        return "".join(f"{sorted(c)[1]:02x}" for c in channels)


# Rows read per area, spread over its height; the page's content is small next to its
# background, so a row's majority tells the background.
LIGHT_ROWS = 7
LIGHT_STEP = 8  # every 8th pixel of a row


def is_light(red, green, blue):
    return red + green + blue > 3 * 128


class ScreenSampler(Sampler):
    """The share of light pixels in every area, read from a few rows."""

    def measure(self, area):
        x, y, width, height = area
        light = total = 0
        for row in range(LIGHT_ROWS):
            pixels = self.row(x, y + (2 * row + 1) * height // (2 * LIGHT_ROWS), width)
            if pixels is None:
                continue
            for offset in range(0, width * 4, 4 * LIGHT_STEP):
                blue, green, red = pixels[offset], pixels[offset + 1], pixels[offset + 2]
                light += is_light(red, green, blue)
                total += 1
        return light / total if total else 0.0

    def light_frames(self, since=0.0):
        """Samples after `since` in which some area was mostly light: (time, shares)."""
        return [(t, shares) for t, shares in self.samples
                if t >= since and any(share > 0.5 for share in shares)]
