"""A second launch of the program while the wall plays: it hands over to the running host and
exits 0, and nothing changes on screen: the same windows, the same pages, the same content."""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from media import MEDIA  # noqa: E402
from wall import WallTest, dark_spells  # noqa: E402

WATCH_SEC = 5
# A mark left in each page: a page loaded again would have lost it. (The time origin a page
# reports is no such mark: it was seen to move by some 28 ms in both pages of one wall while
# neither was loaded again.)
MARK_PAGE = "window.secondLaunchMark = Math.random()"
PAGE_MARK = "window.secondLaunchMark"


class SecondLaunch(WallTest):
    def test_a_second_launch_changes_nothing_and_exits_0(self):
        wall = self.wall
        service = wall.service
        items = {0: [media_item(service, "image-red")], 1: [media_item(service, "video-vp9")]}
        colours = {0: MEDIA["image-red"].colour, 1: MEDIA["video-vp9"].colour}
        wall.pair_and_play(bundle(items), colours)
        windows = [w["id"] for w in wall.host.player_windows()]
        marks = [wall.page(m).evaluate(MARK_PAGE)["value"] for m in (0, 1)]
        requests = len(service.requests("/api/v1/"))
        broker_log = len(wall.broker.log())

        with wall.sampler() as sampler:
            since = time.monotonic()
            code, errors = wall.host.launch_again()
            time.sleep(WATCH_SEC)
        self.assertEqual(code, 0, errors)
        for monitor in (0, 1):
            self.assertEqual(dark_spells(sampler.of(monitor, since)), [], f"monitor {monitor}")
        wall.wait_for_colours(colours, timeout=1, what="the same content")
        self.assertEqual([w["id"] for w in wall.host.player_windows()], windows)
        self.assertEqual([wall.page(m).evaluate(PAGE_MARK)["value"] for m in (0, 1)], marks)
        # Neither the service nor the broker heard from a second instance.
        self.assertEqual(service.requests("/api/v1/")[requests:], [])
        self.assertNotIn("New client", wall.broker.log()[broker_log:])
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
