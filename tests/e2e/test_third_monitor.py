"""A third monitor is plugged in while the wall plays: the host rebuilds its windows, the new
third window pairs by following monitor 0's identity and plays its own assignment, and the
service learns the new layout."""

import os
import sys

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import (FOLLOWER_POLL_SEC, IDENTIFY_OVERLAY_SEC, MONITOR_WATCH_SEC,  # noqa: E402
                    REBUILD_WAIT_SEC, within)
from wall import WallTest  # noqa: E402

THREE = [(0, 0, 1920, 1080), (1920, 0, 1280, 720), (3200, 0, 1920, 1080)]
# The monitor watch looks every 5 s; a follower reads the store every 2 s; a follower's page
# shows the identify overlay for its first 10 s.
REBUILT_WITHIN = within(MONITOR_WATCH_SEC + REBUILD_WAIT_SEC)
PLAYING_WITHIN = within(MONITOR_WATCH_SEC + FOLLOWER_POLL_SEC + IDENTIFY_OVERLAY_SEC)


class ThirdMonitor(WallTest):
    def test_a_monitor_added_mid_play_follows_and_plays_its_assignment(self):
        wall = self.wall
        service = wall.service
        names = {0: "image-red", 1: "image-blue", 2: "video-h264"}
        content = bundle({m: [media_item(service, n)] for m, n in names.items()})
        colours = {m: MEDIA[n].colour for m, n in names.items()}
        device_id = wall.pair_and_play(content, {0: colours[0], 1: colours[1]})
        pairing_requests = len(service.pairing_requests())

        wall.forget_pages()  # the rebuild replaces every page
        wall.display.monitors(3)
        wall.host.wait_for_windows(3, timeout=REBUILT_WITHIN, geometries=[
            (x, y, w, h) for x, y, w, h in THREE])
        wall.wait_for_colours(colours, timeout=PLAYING_WITHIN,
                              what="all three monitors playing their assignments")
        # The new window followed: no new PIN, one identity, and the third window logged in
        # to the broker as monitor 2 of the same device.
        self.assertEqual(len(service.pairing_requests()), pairing_requests)
        self.assertEqual(wall.host.read_store()["tessaryn.device_id"], device_id)
        self.assertIn(f"tq-{device_id}-2", wall.broker.log())
        # Monitor 0's new page registered the layout it now has.
        latest = wait_until(lambda: (lambda r: r if r and len(r[-1][1]) == 3 else None)(
            service.registrations(device_id)), within(), what="the three monitors registered")
        self.assertEqual([m["resolution"] for m in latest[-1][1]],
                         ["1920x1080", "1280x720", "1920x1080"])
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
