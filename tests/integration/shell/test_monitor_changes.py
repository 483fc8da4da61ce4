"""The real host rebuilds its windows by itself when the monitor layout changes."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay  # noqa: E402
from timing import MONITOR_WATCH_SEC, REBUILD_WAIT_SEC, within  # noqa: E402

# The watch looks every 5 s, and a rebuild waits up to 2.5 s for the old windows to go.
REBUILD_WITHIN = within(MONITOR_WATCH_SEC + REBUILD_WAIT_SEC)


class MonitorChanges(unittest.TestCase):
    def test_added_resized_and_removed_monitors_rebuild_the_windows(self):
        with TestDisplay() as display, Host(display) as host:
            first = host.wait_for_windows(2)

            display.monitors(3)
            three = host.wait_for_windows(3, timeout=REBUILD_WITHIN, geometries=[
                (0, 0, 1920, 1080), (1920, 0, 1280, 720), (3200, 0, 1920, 1080)])
            self.assertNotIn(first[0]["id"], [w["id"] for w in three])

            display.run("xrandr", "--addmode", "DUMMY1", "1920x1080", check=False)
            display.xrandr("--output", "DUMMY1", "--mode", "1920x1080")
            host.wait_for_windows(3, timeout=REBUILD_WITHIN, geometries=[
                (0, 0, 1920, 1080), (1920, 0, 1920, 1080), (3200, 0, 1920, 1080)])

            display.xrandr("--output", "DUMMY2", "--off")
            windows = host.wait_for_windows(2, timeout=REBUILD_WITHIN, geometries=[
                (0, 0, 1920, 1080), (1920, 0, 1920, 1080)])
            self.assertEqual([w["role"] for w in windows], ["player-0", "player-1"])
            # Every rebuild passed through a moment without any window.
            self.assertTrue(host.alive())
            self.assertNotIn("relaunch after monitor change failed", host.errors())

    def test_a_monitor_that_blinks_between_two_looks_gets_its_window_back(self):
        # A power-save blip or an HDMI re-handshake: off and on again well inside one period
        # of the watch, while the window manager moves the window of the vanished monitor.
        layout = [(0, 0, 1920, 1080), (1920, 0, 1280, 720)]
        with TestDisplay() as display, Host(display) as host:
            host.wait_for_windows(2, geometries=layout)
            display.xrandr("--output", "DUMMY1", "--off")
            time.sleep(1)
            display.xrandr("--output", "DUMMY1", "--mode", "1280x720", "--pos", "1920x0")
            host.wait_for_windows(2, timeout=REBUILD_WITHIN, geometries=layout)
            # Settled: the windows stay where they are.
            time.sleep(1)
            self.assertEqual([w["geometry"] for w in host.player_windows()], layout)
            self.assertNotIn("relaunch after monitor change failed", host.errors())


if __name__ == "__main__":
    main()
