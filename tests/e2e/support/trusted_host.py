"""The real host, pointed at the service double and trusting its test authority, with no
switch of its own for tests.

Trust: the host runs in a private mount namespace (`unshare -m`, which needs root) in which a
copy of the system's CA bundle with the test authority appended is bind-mounted over
/etc/ssl/certs/ca-certificates.crt, the file GLib's TLS trusts. Nothing outside the namespace
sees the change, and it ends with the host.

Endpoints: without a session bus the host keeps its secure store in a file; the overrides the
player reads there ("tessaryn.server_url", "tessaryn.mqtt_url") are written into that file
before the host starts.
"""

import json
import os
import subprocess
import tempfile
import unittest

from host import Host, can_launch
from timing import within
from tls import SYSTEM_BUNDLE

IDENTIFIER = "com.tessaryn.desktop"
STORE_FILE = "secure-store.json"
# $1: the bundle to trust, $2: the file it stands in for; the rest: the program and its
# arguments.
IN_NAMESPACE = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'


def skip_unless_launchable():
    """Skips the test (or its class, from setUpClass) where the host cannot be launched."""
    reason = can_launch()
    if reason:
        raise unittest.SkipTest(reason)


class TrustedHost(Host):
    def __init__(self, display, tls, overrides=None, home=None, env=None):
        super().__init__(display, home=home, env=env)
        self.tls = tls
        self.overrides = dict(overrides or {})

    def store_directory(self):
        return os.path.join(self.env()["XDG_DATA_HOME"], IDENTIFIER)

    def store_path(self):
        return os.path.join(self.store_directory(), STORE_FILE)

    def read_store(self):
        """The file-mode secure store as the host left it ({} when there is none)."""
        try:
            with open(self.store_path(), encoding="utf-8") as file:
                return json.load(file)
        except FileNotFoundError:
            return {}

    def write_store(self, values):
        """Merges `values` into the store file, in the host's own compact form; only while
        the host is not running."""
        if self.process and self.process.poll() is None:
            raise RuntimeError("the host owns its store while it runs")
        directory = self.store_directory()
        os.makedirs(directory, mode=0o700, exist_ok=True)
        stored = self.read_store()
        stored.update(values)
        path = self.store_path()
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w", encoding="utf-8") as file:
            file.write(json.dumps(stored, separators=(",", ":"), ensure_ascii=False))

    def command(self, *arguments):
        return ["unshare", "-m", "--", "sh", "-c", IN_NAMESPACE, "sh",
                self.tls.bundle, SYSTEM_BUNDLE, self.binary, *arguments]

    def start(self):
        self.write_store(self.overrides)
        self.stderr = tempfile.TemporaryFile()
        # unshare and sh exec into the program: the pid is the supervisor's own.
        self.process = subprocess.Popen(self.command(), env=self.env(), stderr=self.stderr,
                                        stdout=subprocess.DEVNULL)
        self.first_host = self.await_first_host()
        return self

    def launch_again(self, *arguments, timeout=within()):
        done = subprocess.run(self.command(*arguments), env=self.env(), capture_output=True,
                              text=True, timeout=timeout)
        return done.returncode, done.stderr
