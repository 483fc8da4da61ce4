"""Samples what an X screen shows, fast enough to see a frame that lasts a few tens of ms.

    with ScreenSampler(display.name, [(0, 0, 1920, 1080), (1920, 0, 1280, 720)]) as screen:
        ...
    light = screen.light_frames()

The sampler reads a few rows of pixels of every area through Xlib (ctypes, no extra module)
in a loop on its own thread and keeps, per sample, the share of light pixels in each area.
"""

import ctypes
import ctypes.util
import threading
import time

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
# Rows read per area, spread over its height; the page's content is small next to its
# background, so a row's majority tells the background.
ROWS = 7
STEP = 8  # every 8th pixel of a row


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11"))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.POINTER(_XImage)
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def is_light(red, green, blue):
    return red + green + blue > 3 * 128


class ScreenSampler:
    def __init__(self, display_name, areas):
        self.display_name = display_name
        self.areas = list(areas)
        self.samples = []  # (time, [light share per area])
        self._stop = threading.Event()
        self._thread = None

    def _light_share(self, lib, display, root, area):
        x, y, width, height = area
        light = total = 0
        for row in range(ROWS):
            row_y = y + (2 * row + 1) * height // (2 * ROWS)
            image = lib.XGetImage(display, root, x, row_y, width, 1, ALL_PLANES, ZPIXMAP)
            if not image:
                continue
            try:
                img = image.contents
                if img.bits_per_pixel != 32:
                    raise RuntimeError(f"unexpected {img.bits_per_pixel} bits per pixel")
                pixels = ctypes.string_at(img.data, width * 4)
                for offset in range(0, width * 4, 4 * STEP):
                    blue, green, red = pixels[offset], pixels[offset + 1], pixels[offset + 2]
                    light += is_light(red, green, blue)
                    total += 1
            finally:
                lib.XFree(img.data)
                lib.XFree(image)
        return light / total if total else 0.0

    def _run(self):
        lib = _xlib()
        display = lib.XOpenDisplay(self.display_name.encode())
        if not display:
            raise RuntimeError(f"cannot open display {self.display_name}")
        root = lib.XDefaultRootWindow(display)
        try:
            while not self._stop.is_set():
                shares = [self._light_share(lib, display, root, area) for area in self.areas]
                self.samples.append((time.monotonic(), shares))
        finally:
            lib.XCloseDisplay(display)

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=10)

    def light_frames(self, since=0.0):
        """Samples after `since` in which some area was mostly light: (time, shares)."""
        return [(t, shares) for t, shares in self.samples
                if t >= since and any(share > 0.5 for share in shares)]
