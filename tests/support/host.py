"""Runs the real host on the project's test display for integration tests.

    with TestDisplay() as display, Host(display) as host:
        host.wait_for_windows(2)

Each Host gets its own home, XDG directories and inspector port, so tests may run in
parallel; everything started here is stopped by its pid.

The started program is the host's supervisor: the host's own process (the one that opens the
windows and starts the web processes) is its child, and a new child replaces it when the
supervisor starts the host again.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import inspector
from timing import within

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_DISPLAY = os.path.join(HERE, "test-display.sh")
HOST_BINARY = os.environ.get("TESSARYN_BINARY", os.path.join(os.getcwd(), "tessaryn"))


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}; last: {last!r}")


def running(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def child_pids(parent):
    """Pids of the processes whose parent is `parent`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent and fields[0] != "Z":
            pids.append(int(entry))
    return pids


def end_leftovers(pids, timeout=5):
    """Waits up to `timeout` s for `pids` to end on their own, then kills what is left."""
    deadline = time.time() + timeout
    for pid in pids:
        while running(pid) and time.time() < deadline:
            time.sleep(0.05)
        if running(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def runs_program(pid, binary=HOST_BINARY):
    """Whether `pid` runs the program under test (`binary`, also once a new file replaced it
    there), rather than a tool that starts it (the shell and the mounts of a private
    namespace)."""
    try:
        running = os.path.realpath(f"/proc/{pid}/exe").removesuffix(" (deleted)")
        return running == os.path.realpath(binary)
    except OSError:
        return False


def processes_in_home(home):
    """Pids of the processes that run with `home` as their HOME: a host's, and those of any
    host before it that crashed and left its engine helpers behind."""
    marker = f"HOME={home}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class TestDisplay:
    """Xorg with two dummy monitors and openbox, on a free display number."""

    def __enter__(self):
        self.state = tempfile.mkdtemp(prefix="tessaryn-display-")
        try:
            # The script waits for Xorg and then openbox, and may move on to another display
            # number once.
            out = subprocess.run([TEST_DISPLAY, "start", self.state], check=True,
                                 capture_output=True, text=True, timeout=3 * within())
        except BaseException:
            # A start cut short (timeout, failure) may already have launched Xorg or openbox;
            # their pids are in the state directory.
            self.__exit__()
            raise
        self.name = out.stdout.strip().splitlines()[-1]
        return self

    def __exit__(self, *exc):
        self.stop_server()
        shutil.rmtree(self.state, ignore_errors=True)

    def stop_server(self):
        """Stops Xorg and openbox, as a crash or a restart of the X server would; the
        display's name stays this display's."""
        subprocess.run([TEST_DISPLAY, "stop", self.state], check=False, timeout=30)

    def start_server_again(self):
        """Starts Xorg and openbox again on the same display number after stop_server."""
        subprocess.run([TEST_DISPLAY, "start", self.state, self.name], check=True,
                       capture_output=True, text=True, timeout=3 * within())

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def run(self, *command, check=True):
        return subprocess.run(list(command), env=self.env(), check=check, capture_output=True,
                              text=True, timeout=within())

    def monitors(self, count):
        subprocess.run([TEST_DISPLAY, "monitors", str(count)], env=self.env(), check=True,
                       timeout=within())

    def xrandr(self, *arguments):
        self.run("xrandr", *arguments)

    def windows(self):
        """Managed windows: id, owner pid, role, title, states, geometry (x, y, width, height)."""
        listing = self.run("wmctrl", "-lGp", check=False).stdout
        windows = []
        for line in listing.splitlines():
            parts = line.split(None, 8)
            if len(parts) < 8:
                continue
            window_id = parts[0]
            x, y, width, height = (int(v) for v in parts[3:7])
            props = self.run("xprop", "-id", window_id, "WM_WINDOW_ROLE", "_NET_WM_NAME",
                             "_NET_WM_STATE", check=False).stdout
            role = re.search(r'WM_WINDOW_ROLE\(STRING\) = "([^"]*)"', props)
            title = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "([^"]*)"', props)
            states = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
            windows.append({
                "id": int(window_id, 16),
                "pid": int(parts[2]),
                "role": role.group(1) if role else None,
                "title": title.group(1) if title else None,
                "states": set(s.strip() for s in states.group(1).split(",")) if states else set(),
                "geometry": (x, y, width, height),
            })
        return windows

    def active_window(self):
        out = self.run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False).stdout
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    def activate(self, window_id):
        self.run("wmctrl", "-i", "-a", hex(window_id))


class Host:
    """The built host, with a private home and its pages open to the remote inspector.

    `env` entries override the defaults, for instance a session bus that a test set up; an
    entry of None removes that variable. `stderr`, a file descriptor, takes the program's
    standard error in place of the file that `errors` reads."""

    # The program that runs; another build or a copy of it for a test that needs one.
    binary = HOST_BINARY

    def __init__(self, display, home=None, env=None, stderr=None):
        self.display = display
        self.extra_env = env or {}
        self.given_stderr = stderr
        self.stderr = None
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="tessaryn-home-")
        self.inspector_port = free_port()
        self.process = None

    def env(self):
        env = self.display.env()
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "TESSARYN_DISABLE_UPDATER": "1",
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.inspector_port}",
        })
        env.update(self.extra_env)
        return {name: value for name, value in env.items() if value is not None}

    def start(self):
        self.stderr = tempfile.TemporaryFile() if self.given_stderr is None else None
        self.process = subprocess.Popen([self.binary], env=self.env(),
                                        stderr=self.stderr if self.stderr else self.given_stderr,
                                        stdout=subprocess.DEVNULL)
        self.first_host = self.await_first_host()
        return self

    def await_first_host(self):
        """The pid of the host's own process as the supervisor first starts it; None when the
        program ended before it was seen (a launch that handed over to a running one)."""
        seen = wait_until(lambda: self.host_pid() or (self.process.poll() is not None and -1),
                          within(), what="the supervisor to start the host")
        return None if seen == -1 else seen

    def host_pid(self):
        """The pid of the host's own process that runs now, or None (between two starts)."""
        hosts = [pid for pid in child_pids(self.process.pid) if runs_program(pid, self.binary)]
        return hosts[0] if hosts else None

    def launch_again(self, *arguments, timeout=within(), env=None):
        """A second launch (in the host's environment unless `env` is given): its exit code
        and standard error."""
        done = subprocess.run([self.binary, *arguments], env=self.env() if env is None else env,
                              capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stderr

    def children(self):
        """Pids of the processes the running host started (its web and network processes)."""
        host = self.host_pid()
        return child_pids(host) if host else []

    def stop(self):
        if not self.process or self.process.poll() is not None:
            return
        host = self.host_pid()
        members = ([host] + child_pids(host)) if host else []
        # The supervisor passes SIGTERM on to the host and ends with it.
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # The engine's helpers end when the host is gone; wait for them before the home goes.
        end_leftovers(members)

    def kill(self):
        """Ends the supervisor and the host with SIGKILL, which neither can catch; the
        engine's helpers follow the host on their own."""
        host = self.host_pid()
        members = ([host] + child_pids(host)) if host else []
        self.process.kill()
        self.process.wait()
        if host:
            os.kill(host, signal.SIGKILL)
        end_leftovers(members)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def alive(self):
        """Whether the program runs with the host it started first: a host that the
        supervisor had to start again does not count."""
        return (self.process.poll() is None and self.first_host is not None
                and running(self.first_host))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self.stderr:
            self.stderr.close()
        if self.own_home:
            # The helpers of a host the supervisor replaced may still write there.
            end_leftovers(processes_in_home(self.home))
            shutil.rmtree(self.home, ignore_errors=True)

    def player_windows(self):
        # The window manager lists an ended host's windows for a moment after it ended: they
        # are no part of any wall.
        return sorted((w for w in self.display.windows()
                       if (w["role"] or "").startswith("player-") and running(w["pid"])),
                      key=lambda w: w["role"])

    def wait_for_windows(self, count, timeout=within(), geometries=None):
        """Waits until exactly `count` player windows are mapped full screen (with the given
        geometries, if any) and returns them in label order."""
        def ready():
            windows = self.player_windows()
            if len(windows) != count:
                return None
            if any("_NET_WM_STATE_FULLSCREEN" not in w["states"] for w in windows):
                return None
            if geometries is not None and [w["geometry"] for w in windows] != geometries:
                return None
            return windows
        return wait_until(ready, timeout, what=f"{count} player windows")


def wait_for_document(page, condition, timeout, what):
    """Waits up to `timeout` s until the script expression `condition` holds in the page's
    document, asking again whichever document the page navigates to meanwhile."""
    def holds():
        try:
            return page.evaluate(condition)["value"] is True
        except RuntimeError as error:
            # A page that was still to be loaded again (after its web process ended, say) can
            # navigate between the question and its answer: ask the new document.
            if "Missing injected script" in str(error):
                return False
            raise

    wait_until(holds, timeout, what=what)


def open_player_page(test, host, monitor=0):
    """An inspector connection to the player page of `monitor`, once its host global exists;
    closed when the test ends."""
    host.wait_for_windows(2)
    page = inspector.open_page(host.inspector_port, inspector.player_page_url(monitor))
    test.addCleanup(page.close)
    wait_for_document(page, "typeof desktopHost === 'object'", within(), "desktopHost")
    return page


def can_launch():
    """None when this process can give the host a private mount namespace, else why not."""
    if os.geteuid() != 0:
        return "a private mount namespace needs root"
    probe = subprocess.run(["unshare", "-m", "--", "true"], capture_output=True, text=True,
                           timeout=within())
    if probe.returncode != 0:
        return f"unshare -m is refused here: {probe.stderr.strip()}"
    return None
