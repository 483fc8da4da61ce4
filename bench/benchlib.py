"""Glue shared by the benchmarks: the two players under test, their process trees, the
screen sampler and the statistics. Everything started here is ended by its pid."""

import base64
import ctypes
import ctypes.util
import functools
import hashlib
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import frames

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
# The tests' own process helpers and the end-to-end service double (HTTPS API, media and
# broker with a test authority).
from host import end_leftovers, free_port  # noqa: E402
from stack import ServiceStack  # noqa: E402
from trusted_host import (IDENTIFIER, IN_NAMESPACE, STORE_FILE, SYSTEM_BUNDLE,  # noqa: E402
                          can_launch)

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


# glibc gives each extra malloc arena heaps of this size, aligned to it.
MALLOC_HEAP_BYTES = 64 << 20


def malloc_heaps(maps_text):
    """How many glibc arena heaps a /proc/PID/maps text shows: anonymous mappings that start
    on a heap boundary and, with the anonymous mappings right after them (the heap's unused
    reserve), end on the next one."""
    heaps = 0
    heap_start = last_end = None
    for line in maps_text.splitlines():
        fields = line.split()
        start, end = (int(v, 16) for v in fields[0].split("-"))
        anonymous = len(fields) < 6
        if not anonymous or start != last_end:
            heap_start = None
        if anonymous and heap_start is None and start % MALLOC_HEAP_BYTES == 0:
            heap_start = start
        last_end = end if anonymous else None
        if heap_start is not None and end - heap_start >= MALLOC_HEAP_BYTES:
            heaps += end - heap_start == MALLOC_HEAP_BYTES
            heap_start = None
    return heaps


def anonymous_dirty_kib(smaps_text):
    """The private dirty memory of a /proc/PID/smaps text's anonymous mappings (with the heap
    and the stacks), in KiB: what WebKit's memory-pressure handler counts as a process's
    footprint."""
    total = 0
    anonymous = False
    for line in smaps_text.splitlines():
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            path = fields[5] if len(fields) > 5 else ""
            anonymous = path == "" or path == "[heap]" or path.startswith("[stack")
        elif anonymous and fields and fields[0] == "Private_Dirty:":
            total += int(fields[1])
    return total


def process_figures(pid):
    """PSS and footprint (KiB), threads and malloc arena heaps of one process; None once it
    is gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as rollup:
            pss = next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        threads = len(os.listdir(f"/proc/{pid}/task"))
        with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as maps:
            heaps = malloc_heaps(maps.read())
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as smaps:
            footprint = anonymous_dirty_kib(smaps.read())
    except (OSError, StopIteration):
        return None
    return {"pss_kib": pss, "footprint_kib": footprint, "threads": threads, "heaps": heaps}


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
    """The built player files on a loopback HTTP server, for the Chromium kiosk. Once `config`
    is set, the page's config.json is that record instead of the built one: a player in a
    plain browser reads its service endpoints there."""

    def __enter__(self):
        files = self
        self.config = None

        class Handler(QuietHandler):
            def do_GET(self):  # noqa: N802
                if files.config is None or self.path.split("?", 1)[0] != "/config.json":
                    super().do_GET()
                    return
                body = json.dumps(files.config).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        handler = functools.partial(Handler, directory=DIST)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def spki_hash(certificate):
    """Base64 SHA-256 of a certificate's public key, the form Chromium's
    --ignore-certificate-errors-spki-list takes."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", certificate],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class Services:
    """What both players talk to: the end-to-end service double (HTTPS API and media, the
    broker over TLS WebSocket, a test authority made for this run) and the loopback server of
    the player files for the browser, whose origin the double grants as it grants the host's.
    The host trusts the authority inside its own mount namespace only; Chromium trusts the
    double's key through a flag of its fresh profile. Nothing outside the run's temporary
    folders changes."""

    def __enter__(self):
        self.files = PlayerFiles().__enter__()
        try:
            self.stack = ServiceStack(extra_origins=(self.files.origin,)).start()
        except BaseException:
            self.files.__exit__(None, None, None)
            raise
        self.service = self.stack.service
        self.files.config = {"api_url": self.service.base_url,
                             "mqtt_url": self.stack.broker.wss_url}
        self.spki = spki_hash(self.stack.tls.server_cert)
        return self

    def __exit__(self, *exc):
        self.stack.close()
        self.files.__exit__(None, None, None)

    @property
    def media_dir(self):
        return os.path.join(self.stack.folder, "media")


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
    """One way of running a player. `start` returns the started processes; `share_identity`
    runs between the pairing start and the next one, with the player stopped;
    `inspector_port`, where set, is the loopback port on which the remote inspector reaches
    the player's pages."""

    def __init__(self, name, player, start, share_identity=None, inspector_port=None):
        self.name = name
        self.player = player  # "host" or "chromium"
        self._start = start
        self._share_identity = share_identity
        self.inspector_port = inspector_port

    def start(self, home, services, display=None):
        return self._start(home, services, display)

    def share_identity(self, home):
        """True when the player must be started again to play on every monitor."""
        if self._share_identity is None:
            return False
        self._share_identity(home)
        return True


def write_host_store(home, values):
    """Merges `values` into the host's secure store file (without a session bus the host keeps
    its store in a file under its data folder); only while the host is not running."""
    directory = os.path.join(home, "data", IDENTIFIER)
    os.makedirs(directory, mode=0o700, exist_ok=True)
    path = os.path.join(directory, STORE_FILE)
    try:
        with open(path, encoding="utf-8") as file:
            stored = json.load(file)
    except FileNotFoundError:
        stored = {}
    stored.update(values)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as file:
        file.write(json.dumps(stored, separators=(",", ":")))


def host_variant(name, binary, compositing_variable, extra_env=None, inspector_port=None):
    """The host; `compositing_variable` None leaves WEBKIT_DISABLE_COMPOSITING_MODE unset;
    `extra_env` adds to its environment; `inspector_port` opens its pages to the remote
    inspector on that loopback port. It
    reads the double's endpoints from its store and trusts the test authority through the
    system bundle that a private mount namespace shows it (the same launch as the end-to-end
    tests'); the namespace costs nothing after the start."""
    def start(home, services, display):
        env = quiet_env(home, display)
        env["TESSARYN_DISABLE_UPDATER"] = "1"
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        if compositing_variable is not None:
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = compositing_variable
        env.update(extra_env or {})
        if inspector_port is not None:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{inspector_port}"
        write_host_store(home, services.stack.overrides())
        # unshare and sh exec into the program: the started pid is the supervisor of the host,
        # which passes SIGTERM on to it.
        command = ["unshare", "-m", "--", "sh", "-c", IN_NAMESPACE, "sh",
                   services.stack.tls.bundle, SYSTEM_BUNDLE, binary]
        return [subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)]
    return Variant(name, "host", start, inspector_port=inspector_port)


def chromium_profile(home, monitor):
    return os.path.join(home, f"chromium-{monitor}")


def chromium_flags(home, monitor, extra, spki=None):
    x, y = MONITORS[monitor][:2]
    flags = [
        "--kiosk", f"--window-position={x},{y}",
        f"--user-data-dir={chromium_profile(home, monitor)}",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--password-store=basic",
    ]
    if spki:
        flags.append(f"--ignore-certificate-errors-spki-list={spki}")
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags + list(extra)


def share_chromium_identity(home):
    """The kiosk runs one instance per monitor, each with its own profile, while the player's
    windows share one device identity (the window of monitor 0 pairs; the others follow it
    through the secure store). A copy of the paired profile gives every instance the same
    identity, as one shared store gives it to the host's windows."""
    paired = chromium_profile(home, 0)
    for monitor in range(1, len(MONITORS)):
        follower = chromium_profile(home, monitor)
        shutil.rmtree(follower, ignore_errors=True)
        shutil.copytree(paired, follower, symlinks=True)


def chromium_variant(name, extra=()):
    """Debian's Chromium: one kiosk instance per monitor, as a signage PC would run it."""
    def start(home, services, display):
        env = quiet_env(home, display)
        processes = []
        for monitor in range(len(MONITORS)):
            url = f"{services.files.origin}/index.html?monitor={monitor}&platform=web"
            processes.append(subprocess.Popen(
                [CHROMIUM, *chromium_flags(home, monitor, extra, services.spki), url],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return processes
    return Variant(name, "chromium", start, share_chromium_identity)


class Run:
    """One start of a variant; in a fresh home of its own unless `home` is given (a start
    after an earlier one: the caller keeps and removes it). Stopped on exit."""

    def __init__(self, variant, services, display=None, home=None):
        self.variant = variant
        self.inspector_port = variant.inspector_port
        self.services = services
        self.display = display
        self.own_home = home is None
        self.home = home

    def __enter__(self):
        if self.own_home:
            self.home = tempfile.mkdtemp(prefix="tessaryn-bench-")
        self.started = time.monotonic()
        self.processes = self.variant.start(self.home, self.services, self.display)
        return self

    def pids(self):
        return tree([p.pid for p in self.processes])

    def alive(self):
        return any(p.poll() is None for p in self.processes)

    def since_start(self):
        return time.monotonic() - self.started

    def __exit__(self, *exc):
        stop_tree(self.processes)
        if self.own_home:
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

    PATCH = (24, 4)  # width and height of the patch `patches` reads per monitor

    def patches(self):
        """Per monitor: the mean colour (r, g, b) of a small patch at three quarters of its
        width and height, clear of the backdrop's mark at the centre and of the test pattern
        in the top-left corner of the generated videos. Two small reads: well under a
        millisecond, so every frame of a crossfade is seen several times."""
        width, height = self.PATCH
        colours = []
        for x, y, w, h in MONITORS:
            image = self.x11.XGetImage(self.display, self.root, x + w * 3 // 4,
                                       y + h * 3 // 4, width, height, 0xFFFFFFFF, 2)
            if not image:
                raise RuntimeError("XGetImage failed")
            try:
                stride = image.contents.bytes_per_line
                data = ctypes.string_at(image.contents.data, stride * height)
            finally:
                self.x11.XDestroyImage(image)
            rows = b"".join(data[r * stride:r * stride + width * 4] for r in range(height))
            count = width * height
            colours.append((sum(rows[2::4]) / count, sum(rows[1::4]) / count,
                            sum(rows[0::4]) / count))
        return colours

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


def wait_for_screen(screen, predicate, timeout, interval=0.0, started=None, read=None):
    """Samples (`read`, default `screen.sample`) until `predicate(sample)` holds. Returns the
    seconds since `started` (default: now) of the first sample that held, or None, and the
    gap in seconds between that sample and the one before it: the resolution of the answer."""
    started = time.monotonic() if started is None else started
    read = read or screen.sample
    last = time.monotonic()
    while True:
        sample = read()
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
# A paired device


def claim_new_pin(service, known, run, timeout=60):
    """Claims, as a dashboard user would, the PIN the player of `run` offers (one not in
    `known`); returns the device id."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not run.alive():
            raise RuntimeError(f"{run.variant.name} ended before it offered a PIN")
        fresh = [pin for pin in service.pending_pins() if pin not in known]
        if fresh:
            return service.claim_pin(fresh[0], name="Bench screen")
        time.sleep(0.1)
    raise RuntimeError(f"{run.variant.name} offered no PIN within {timeout} s")


def wait_for_loops(screen, loops, timeout):
    """Waits until every monitor has shown every item colour of its loop, so each item was
    loaded (and cached, where the player caches it) at least once."""
    seen = [set() for _ in loops]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for monitor, colour in enumerate(screen.patches()):
            found = frames.label(colour, loops[monitor])
            if found is not None:
                seen[monitor].add(found)
        if all(len(s) == len(loop) for s, loop in zip(seen, loops)):
            return
        time.sleep(0.02)
    raise RuntimeError(f"not every item was shown within {timeout} s (seen: {seen})")


def wait_until_cleared(screen, loops, timeout=15):
    """Waits until no monitor shows an item of its loop (the last run's windows are gone)."""
    cleared, _ = wait_for_screen(
        screen, lambda p: not any(frames.label(c, loop) is not None
                                  for c, loop in zip(p, loops)),
        timeout, interval=0.05, read=screen.patches)
    if cleared is None:
        raise RuntimeError("the screen still shows the last run's items")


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
