"""A release that crashes a few seconds after every start is still replaced: the supervisor starts
the crashed host again, that host asks the release server at once instead of a minute later, and
the newer signed release that the server offers is installed and runs in its place.

The program is a build of the product whose updater trusts this build tree's release key and asks
the test's release server, on the https port of loopback; the newer release is another such build
with a higher version, published with the maker's release tool. The release's crash is a signal
sent from outside a few seconds after each start of a host that runs it."""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.environ["TESSARYN_E2E_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import TestDisplay, child_pids, running, wait_until  # noqa: E402
from timing import within  # noqa: E402
from tls import TestTls  # noqa: E402
from trusted_host import TrustedHost, skip_unless_launchable  # noqa: E402

CRASHING_RELEASE = os.environ["TESSARYN_RELEASE_CURRENT"]
FIXED_RELEASE = os.environ["TESSARYN_RELEASE_NEXT"]
CRASHING_VERSION, FIXED_VERSION = os.environ["TESSARYN_RELEASE_VERSIONS"].split()
RELEASE_KEY = os.environ["TESSARYN_RELEASE_KEY"]
RELEASE_TOOL = os.environ["TESSARYN_RELEASE_TOOL"]
UPDATE_SERVER = os.environ["TESSARYN_UPDATE_SERVER"]

# Where the releases' updater looks: their build data names https://127.0.0.1/.
RELEASE_PORT = 443
RELEASE_FOLDER = "releases/desktop"
# Well inside the minute after which every host, crashed or not, checks for an update.
CRASH_AFTER_SEC = 5
# The supervisor's waits before the first starts of a host that keeps ending soon after its start.
BACK_OFF_SEC = (1, 2, 4)
# The fixed release runs once a host started after a crash has checked and installed it before
# its own crash: the second host by design; the rounds after it allow for downloads that a crash
# cut short on a busy machine.
FIXED_RUNS_SEC = CRASH_AFTER_SEC * (len(BACK_OFF_SEC) + 1) + sum(BACK_OFF_SEC)
INSTALLING_LINE = f"tessaryn: installing update {FIXED_VERSION} (current {CRASHING_VERSION})"


def program_of(path):
    """The file a path or a process's executable link leads to (also once it is deleted), or
    None."""
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_dev, found.st_ino


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def crash(pid):
    """Ends `pid` as an abort does, sending the signal again while a handler keeps it alive."""
    deadline = time.monotonic() + within()
    while running(pid) and time.monotonic() < deadline:
        try:
            os.kill(pid, signal.SIGABRT)
        except ProcessLookupError:
            break
        time.sleep(0.5)


class ReleaseHost(TrustedHost):
    """The program installed in a folder of its own, which its updater may write."""

    def __init__(self, display, tls, program):
        super().__init__(display, tls, env={"TESSARYN_DISABLE_UPDATER": None})
        self.binary = program

    def host_pid(self):
        # The supervisor starts nothing but the host, whichever release that runs.
        hosts = child_pids(self.process.pid)
        return hosts[0] if hosts else None


class CrashingRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_launchable()
        cls.display = TestDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tessaryn-release-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.tls = TestTls(os.path.join(self.directory, "tls"))
        self.root = os.path.join(self.directory, "www")
        self.publish_fixed_release()
        self.start_release_server()
        self.program = os.path.join(self.directory, "program", "tessaryn")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(CRASHING_RELEASE, self.program)

    def publish_fixed_release(self):
        name = f"tessaryn-{FIXED_VERSION}"
        subprocess.run([sys.executable, RELEASE_TOOL, "--executable", FIXED_RELEASE,
                        "--version", FIXED_VERSION,
                        "--url", f"https://127.0.0.1/{RELEASE_FOLDER}/{name}",
                        "--secret-key", RELEASE_KEY,
                        "--out", os.path.join(self.root, RELEASE_FOLDER)],
                       check=True, capture_output=True, timeout=within())

    def start_release_server(self):
        server = subprocess.Popen([sys.executable, UPDATE_SERVER, self.root, self.tls.server_cert,
                                   self.tls.server_key, str(RELEASE_PORT)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        port = server.stdout.readline().strip()
        if port != str(RELEASE_PORT):
            server.kill()
            self.fail(f"the release server cannot listen on port {RELEASE_PORT}: "
                      f"{server.stderr.read()}")

    def crash_until_replaced(self, host):
        """Crashes every host that runs the crashing release CRASH_AFTER_SEC after it appeared,
        until a host runs another program: that host's pid, and those of the crashed ones."""
        crashing = program_of(self.program)
        appeared, crashed = {}, []
        deadline = time.monotonic() + within(FIXED_RUNS_SEC)
        while time.monotonic() < deadline:
            pid = host.host_pid()
            program = program_of(f"/proc/{pid}/exe") if pid else None
            if program is not None and program != crashing:
                return pid, crashed
            if program == crashing:
                since = appeared.setdefault(pid, time.monotonic())
                if time.monotonic() - since >= CRASH_AFTER_SEC:
                    crash(pid)
                    crashed.append(pid)
            time.sleep(0.05)
        self.fail(f"no other release ran within {within(FIXED_RUNS_SEC)} s; the program wrote:\n"
                  f"{host.errors()}")

    def test_a_release_that_crashes_soon_after_each_start_is_replaced_by_the_newer_one(self):
        with ReleaseHost(self.display, self.tls, self.program) as host:
            fixed, crashed = self.crash_until_replaced(host)

            # The fixed release, as published, is what runs and shows the wall, and it is the
            # program in the folder, so that every later start runs it too.
            self.assertTrue(crashed)
            host.wait_for_windows(2)
            self.assertEqual(host.host_pid(), fixed)
            self.assertEqual(digest(f"/proc/{fixed}/exe"), digest(FIXED_RELEASE))
            self.assertEqual(digest(self.program), digest(FIXED_RELEASE))
            self.assertEqual(sorted(os.listdir(os.path.dirname(self.program))), ["tessaryn"])

            lines = host.errors().splitlines()
            self.assertIn(INSTALLING_LINE, lines)
            # A download that a crash cut short leaves nothing but its first line; no check
            # failed, and the fixed release finds nothing newer than itself.
            for line in lines:
                if "update" in line:
                    self.assertEqual(line, INSTALLING_LINE, host.errors())
            restarts = [line for line in lines if line.startswith("tessaryn: the host ended")]
            self.assertEqual(len(restarts), len(crashed), host.errors())
            for line in restarts:
                self.assertRegex(line, r"^tessaryn: the host ended by signal SIGABRT \(6\); "
                                       r"it starts again in \d+ s$")
            wait_until(lambda: not any(running(pid) for pid in crashed), within(),
                       what="the crashed hosts to be gone")


if __name__ == "__main__":
    main()
