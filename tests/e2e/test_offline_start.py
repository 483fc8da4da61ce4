"""A paired wall starts cold while the service and the broker are unreachable: the saved
bundle and the cached media play on both monitors, with nothing but the content on screen."""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import within  # noqa: E402
from wall import WallTest, dark_spells  # noqa: E402

# The first fetch of a page fails at once against a closed port; then the saved bundle plays.
PLAYING_WITHIN = within()
WATCH_SEC = 10


class OfflineStart(WallTest):
    def test_the_saved_bundle_and_cached_media_play_without_the_service(self):
        wall = self.wall
        service = wall.service
        items = {0: [media_item(service, "image-red")], 1: [media_item(service, "video-vp9")]}
        colours = {0: MEDIA["image-red"].colour, 1: MEDIA["video-vp9"].colour}
        device_id = wall.pair_and_play(bundle(items), colours)
        wall.wait_for_cached([i[0]["url"] for i in items.values()])

        wall.stop_host()
        service.stop()
        wall.broker.stop()
        wall.start_host()
        wall.wait_for_colours(colours, timeout=PLAYING_WITHIN,
                              what="the saved content on both monitors")
        with wall.sampler() as sampler:
            started = time.monotonic()
            time.sleep(WATCH_SEC)
        for monitor in (0, 1):
            self.assertEqual(dark_spells(sampler.of(monitor, started)), [], f"monitor {monitor}")
        # Still paired, on the identity of the first run.
        stored = wall.host.read_store()
        self.assertEqual(stored["tessaryn.device_id"], device_id)
        self.assertEqual(stored["tessaryn.device_token"], service.devices[device_id].token)
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
