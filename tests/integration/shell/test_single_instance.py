"""A second launch hands over to the running host and exits; start at login stays one entry."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import HOST_BINARY, Host, TestDisplay, wait_until  # noqa: E402
from timing import within  # noqa: E402


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.display = TestDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)

    def assert_hands_over(self, host, *arguments, env=None):
        """With player-1 active, a second launch exits 0 and brings player-0 forward, and the
        running host keeps its windows."""
        windows = host.wait_for_windows(2)
        self.display.activate(windows[1]["id"])
        wait_until(lambda: self.display.active_window() == windows[1]["id"], within(),
                   what="player-1 to be active")
        code, errors = host.launch_again(*arguments, env=env)
        self.assertEqual(code, 0, errors)
        wait_until(lambda: self.display.active_window() == windows[0]["id"], within(),
                   what="player-0 to be active")
        self.assertEqual([w["id"] for w in host.player_windows()], [w["id"] for w in windows])

    def test_second_launch_exits_zero_and_brings_the_first_window_forward(self):
        with Host(self.display) as host:
            self.assert_hands_over(host, "--ignored-argument")
            self.assertTrue(host.alive())

    def test_a_launch_without_the_runtime_directory_still_hands_over(self):
        # Both would use one store file, so they must never both run.
        with Host(self.display) as host:
            env = {k: v for k, v in host.env().items() if k != "XDG_RUNTIME_DIR"}
            env["TMPDIR"] = host.home  # where it would make its own socket folder
            self.assert_hands_over(host, env=env)

    def test_two_launches_at_once_leave_one_instance(self):
        home = tempfile.mkdtemp(prefix="tessaryn-home-")
        self.addCleanup(shutil.rmtree, home, True)
        hosts = [Host(self.display, home=home) for _ in range(2)]
        for host in hosts:
            host.start()
            self.addCleanup(host.__exit__, None, None, None)
        ended = wait_until(lambda: [h for h in hosts if not h.alive()], within(),
                           what="one launch to hand over")
        self.assertEqual(len(ended), 1)
        # Its host ends first; the supervisor follows it with the host's code.
        self.assertEqual(ended[0].process.wait(timeout=within()), 0)
        running = next(h for h in hosts if h.alive())
        running.wait_for_windows(2)

    def test_a_killed_instance_does_not_block_the_next_start(self):
        home = tempfile.mkdtemp(prefix="tessaryn-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with Host(self.display, home=home) as crashed:
            crashed.wait_for_windows(2)
            # The supervisor too, or it would start the host again itself.
            crashed.kill()
        with Host(self.display, home=home) as next_start:
            next_start.wait_for_windows(2)
            self.assertTrue(next_start.alive())

    def test_start_at_login_leaves_one_entry_after_two_starts(self):
        home = tempfile.mkdtemp(prefix="tessaryn-home-")
        self.addCleanup(shutil.rmtree, home, True)
        for _ in range(2):
            with Host(self.display, home=home) as host:
                host.wait_for_windows(2)
        autostart = os.path.join(home, "config", "autostart")
        self.assertEqual(os.listdir(autostart), ["Tessaryn.desktop"])
        with open(os.path.join(autostart, "Tessaryn.desktop"), encoding="utf-8") as entry:
            text = entry.read()
        self.assertIn("\nName=Tessaryn\n", text)
        self.assertIn(f'\nExec="{os.path.realpath(HOST_BINARY)}"\n', text)


class WithoutDisplay(unittest.TestCase):
    def test_building_fails_with_the_reason_and_nothing_starts_again(self):
        import subprocess
        home = tempfile.mkdtemp(prefix="tessaryn-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": home, "XDG_CONFIG_HOME": home + "/config",
                    "XDG_DATA_HOME": home + "/data", "NO_AT_BRIDGE": "1",
                    "DBUS_SESSION_BUS_ADDRESS": "disabled:", "TESSARYN_DISABLE_UPDATER": "1"})
        os.chmod(home, 0o700)
        done = subprocess.run([HOST_BINARY], env=env, capture_output=True, text=True,
                              timeout=within())
        self.assertNotEqual(done.returncode, 0)
        # The host's reason, then its supervisor's: without a display the session is over.
        self.assertEqual(done.stderr.splitlines(), [
            "error while building the Tessaryn desktop application: cannot open display: "
            "no display is set",
            "tessaryn: the host found no display; it is not started again"])


if __name__ == "__main__":
    main()
