"""Glue shared by the benchmarks: the two players under test, their process trees, the
screen sampler and the statistics. Everything started here is ended by its pid."""

import ctypes
import ctypes.util
import functools
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from host import end_leftovers, free_port  # noqa: E402  (the tests' own process helpers)

DIST = os.path.join(ROOT, "player-web", "dist")
CHROMIUM = os.environ.get("CHROMIUM_PATH", "/usr/bin/chromium")

# The player's page background (night-950).
DARK = (0x0F, 0x0F, 0x12)

# The project's test display: DUMMY0 1920x1080 at 0,0 and DUMMY1 1280x720 at 1920,0.
MONITORS = ((0, 0, 1920, 1080), (1920, 0, 1280, 720))


# ---------------------------------------------------------------------------------------
# Process trees


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(_stat_fields(entry)[1])
            except (OSError, IndexError, ValueError):
                pass
    return parents


def tree(roots):
    """The live pids of `roots` and all their descendants."""
    parents = _parents()
    found = [pid for pid in roots if pid in parents]
    seen = set(found)
    i = 0
    while i < len(found):
        for pid, parent in parents.items():
            if parent == found[i] and pid not in seen:
                seen.add(pid)
                found.append(pid)
        i += 1
    return found


def pss_kib(pids):
    """Proportional set size of the processes together, in KiB."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pids):
    """User and system CPU time of each process, in clock ticks."""
    ticks = {}
    for pid in pids:
        try:
            fields = _stat_fields(pid)
            ticks[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def stop_tree(processes, grace=10.0):
    """SIGTERM to each started process, then SIGKILL to whatever of their trees is left."""
    members = tree([p.pid for p in processes])
    for process in processes:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    for process in processes:
        try:
            process.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    end_leftovers(members)


# ---------------------------------------------------------------------------------------
# The players


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PlayerFiles:
    """The built player files on a loopback HTTP server, for the Chromium kiosk."""

    def __enter__(self):
        handler = functools.partial(QuietHandler, directory=DIST)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def quiet_env(home, display=None):
    """A private home and no session services: nothing outlives the run."""
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": runtime,
        "NO_AT_BRIDGE": "1",
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Variant:
    """One way of running a player. `start` returns the started processes."""

    def __init__(self, name, player, start):
        self.name = name
        self.player = player  # "host" or "chromium"
        self._start = start

    def start(self, home, files, display=None):
        return self._start(home, files, display)


def host_variant(name, binary, compositing_variable):
    """The host; `compositing_variable` None leaves WEBKIT_DISABLE_COMPOSITING_MODE unset."""
    def start(home, files, display):
        env = quiet_env(home, display)
        env["TESSARYN_DISABLE_UPDATER"] = "1"
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        if compositing_variable is not None:
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = compositing_variable
        return [subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)]
    return Variant(name, "host", start)


def chromium_flags(home, monitor, extra):
    x, y = MONITORS[monitor][:2]
    flags = [
        "--kiosk", f"--window-position={x},{y}",
        f"--user-data-dir={os.path.join(home, f'chromium-{monitor}')}",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--password-store=basic",
    ]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags + list(extra)


def chromium_variant(name, extra=()):
    """Debian's Chromium: one kiosk instance per monitor, as a signage PC would run it."""
    def start(home, files, display):
        env = quiet_env(home, display)
        processes = []
        for monitor in range(len(MONITORS)):
            url = f"{files.origin}/index.html?monitor={monitor}&platform=web"
            processes.append(subprocess.Popen(
                [CHROMIUM, *chromium_flags(home, monitor, extra), url], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return processes
    return Variant(name, "chromium", start)


class Run:
    """One start of a variant in a fresh home; stopped and cleaned up on exit."""

    def __init__(self, variant, files, display=None):
        self.variant = variant
        self.files = files
        self.display = display

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="tessaryn-bench-")
        self.started = time.monotonic()
        self.processes = self.variant.start(self.home, self.files, self.display)
        return self

    def pids(self):
        return tree([p.pid for p in self.processes])

    def since_start(self):
        return time.monotonic() - self.started

    def __exit__(self, *exc):
        stop_tree(self.processes)
        shutil.rmtree(self.home, ignore_errors=True)


# ---------------------------------------------------------------------------------------
# The screen


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class Screen:
    """Reads rows of the root window straight from the X server: a few rows per sample keep
    one sample near a millisecond, far under the 20 ms the start figure needs."""

    ROWS = (90, 360, 630)  # inside both monitors (the smaller one is 720 rows high)

    def __init__(self, display=None):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        name = (display or os.environ["DISPLAY"]).encode()
        self.display = self.x11.XOpenDisplay(name)
        if not self.display:
            raise RuntimeError(f"cannot open display {name.decode()}")
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.width = max(x + w for x, _, w, _ in MONITORS)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def row(self, y):
        """One row across every monitor as bytes B, G, R, X per pixel."""
        image = self.x11.XGetImage(self.display, self.root, 0, y, self.width, 1,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            if image.contents.bits_per_pixel != 32:
                raise RuntimeError("the benchmark reads 32-bit pixels only")
            return ctypes.string_at(image.contents.data, self.width * 4)
        finally:
            self.x11.XDestroyImage(image)

    def sample(self):
        """Per monitor: the sampled pixels as (r, g, b) channel byte strings."""
        rows = [self.row(y) for y in self.ROWS]
        monitors = []
        for x, _, width, height in MONITORS:
            reds, greens, blues = bytearray(), bytearray(), bytearray()
            for y, row in zip(self.ROWS, rows):
                if y >= height:
                    continue
                part = row[x * 4:(x + width) * 4]
                blues += part[0::4]
                greens += part[1::4]
                reds += part[2::4]
            monitors.append((bytes(reds), bytes(greens), bytes(blues)))
        return monitors


def uniform(channels, colour):
    """Every sampled pixel of one monitor has exactly `colour`."""
    return all(len(set(channel)) == 1 and channel[0] == value
               for channel, value in zip(channels, colour))


def mean_colour(channels):
    return tuple(sum(channel) / len(channel) for channel in channels)


def wait_for_screen(screen, predicate, timeout, interval=0.0, started=None):
    """Samples until `predicate(sample)` holds. Returns the seconds since `started` (default:
    now) of the first sample that held, or None, and the gap in seconds between that sample
    and the one before it: the resolution of the answer."""
    started = time.monotonic() if started is None else started
    last = time.monotonic()
    while True:
        sample = screen.sample()
        now = time.monotonic()
        gap, last = now - last, now
        if predicate(sample):
            return now - started, gap
        if now - started > timeout:
            return None, gap
        if interval:
            time.sleep(interval)


def all_dark(sample):
    return all(uniform(monitor, DARK) for monitor in sample)


def none_dark(sample):
    return not any(uniform(monitor, DARK) for monitor in sample)


# ---------------------------------------------------------------------------------------
# Statistics


def minimum_median(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None
    return min(values), statistics.median(values)


def growth_per_hour(samples, skip_minutes=10):
    """Least-squares slope of (minute, value) samples after `skip_minutes`, per hour."""
    points = [(m, v) for m, v in samples if m >= skip_minutes]
    if len(points) < 2:
        return None
    xs = [m for m, _ in points]
    ys = [v for _, v in points]
    mean_x = sum(xs) / len(xs)
    mean_y = sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    if spread == 0:
        return None
    slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / spread
    return slope * 60
