"""The real host on two dummy monitors: one kiosk window per monitor, closing refused."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay  # noqa: E402
import inspector  # noqa: E402

KIOSK_STATES = {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}


class PlayerWindows(unittest.TestCase):
    def setUp(self):
        self.display = TestDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.host = Host(self.display).start()
        self.addCleanup(self.host.__exit__, None, None, None)

    def test_two_monitors_get_two_kiosk_windows_with_their_pages(self):
        windows = self.host.wait_for_windows(
            2, geometries=[(0, 0, 1920, 1080), (1920, 0, 1280, 720)])
        self.assertEqual([w["role"] for w in windows], ["player-0", "player-1"])
        self.assertEqual([w["title"] for w in windows],
                         ["Tessaryn \u2014 Monitor 0", "Tessaryn \u2014 Monitor 1"])
        for window in windows:
            self.assertTrue(KIOSK_STATES <= window["states"], window)
        self.assertEqual(self.display.active_window(), windows[0]["id"])

        pages = inspector.wait_for_pages(self.host.inspector_port, 2)
        self.assertEqual(sorted(url for _, url in pages), [
            "tessaryn://player/index.html?monitor=0&platform=desktop",
            "tessaryn://player/index.html?monitor=1&platform=desktop",
        ])
        page = inspector.Page(self.host.inspector_port, pages[0][0])
        self.addCleanup(page.close)
        # The page is a secure context of the host's own origin, sized to its monitor.
        seen = page.evaluate("({secure: isSecureContext, origin: location.origin,"
                             " width: innerWidth, height: innerHeight, monitor:"
                             " new URLSearchParams(location.search).get('monitor')})")
        self.assertTrue(seen["ok"], seen)
        expected = {"0": (1920, 1080), "1": (1280, 720)}[seen["value"]["monitor"]]
        self.assertTrue(seen["value"]["secure"])
        self.assertEqual((seen["value"]["width"], seen["value"]["height"]), expected)
        self.assertNotIn("could not enable start at login", self.host.errors())
        self.assertNotIn("tessaryn: failed", self.host.errors())

    def test_close_requests_leave_the_windows_open(self):
        windows = self.host.wait_for_windows(2)
        self.display.run("wmctrl", "-i", "-c", hex(windows[1]["id"]))
        self.display.activate(windows[0]["id"])
        self.display.run("xdotool", "key", "--clearmodifiers", "alt+F4")
        time.sleep(1.5)
        after = self.host.player_windows()
        self.assertEqual([w["id"] for w in after], [w["id"] for w in windows])
        self.assertTrue(self.host.alive())


if __name__ == "__main__":
    main()
