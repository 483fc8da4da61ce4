"""The player windows stay dark from the moment they map: the screen never shows a light frame
before the page paints, at the start, after a rebuild or across a reload."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay, wait_until  # noqa: E402
from timing import REBUILD_WAIT_SEC, within  # noqa: E402
import inspector  # noqa: E402
from xsampling import ScreenSampler  # noqa: E402

MONITORS = [(0, 0, 1920, 1080), (1920, 0, 1280, 720)]
# Long enough after the windows are up for the page's first paint; a light frame lasted
# about half a second when the windows started in the toolkit's colours.
SETTLE = 2.0


class NoLightFrame(unittest.TestCase):
    def setUp(self):
        self.display = TestDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.screen = ScreenSampler(self.display.name, MONITORS).__enter__()
        self.addCleanup(self.screen.__exit__, None, None, None)
        self.host = Host(self.display)
        self.addCleanup(self.host.__exit__, None, None, None)

    def page(self, monitor):
        page = inspector.open_loaded_page(self.host.inspector_port,
                                          inspector.player_page_url(monitor))
        self.addCleanup(page.close)
        return page

    def assert_dark_since(self, since, what):
        time.sleep(SETTLE)
        self.assertGreater(len([s for s in self.screen.samples if s[0] >= since]), 10,
                           "the screen was sampled")
        light = self.screen.light_frames(since)
        self.assertEqual(light[:3], [], f"light frames {what}")

    def test_start_rebuild_and_reload_show_no_light_frame(self):
        started = time.monotonic()
        self.host.start()
        before = [w["id"] for w in self.host.wait_for_windows(2)]
        first = self.page(0)
        self.assert_dark_since(started, "at the start")

        rebuilt = time.monotonic()
        # Later than the evaluation's answer: the rebuild replaces the asking page too.
        first.evaluate("(setTimeout(function () { desktopHost.core.invoke('relaunch_windows'); },"
                       " 100), null)")
        wait_until(lambda: set(before).isdisjoint(w["id"] for w in self.host.wait_for_windows(2)),
                   within(REBUILD_WAIT_SEC), what="new windows")
        self.assert_dark_since(rebuilt, "during the rebuild")

        reloaded = time.monotonic()
        for monitor in (0, 1):
            self.page(monitor).evaluate("(setTimeout(function () { location.reload(); }, 200), null)")
        self.assert_dark_since(reloaded, "across a reload")


if __name__ == "__main__":
    main()
