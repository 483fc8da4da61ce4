"""The service and the broker go away for a while: both monitors keep playing with nothing
but their content on screen, and when the two come back every window's channel reconnects by
itself (its back-off tops out at 30 s) and the heartbeats resume."""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import (HEARTBEAT_SEC, MQTT_BACKOFF_MAX_SEC, MQTT_CONNECT_TIMEOUT_SEC,  # noqa: E402
                    within)
from wall import WallTest, dark_spells, shown_sequence  # noqa: E402

# Long enough for the channel's back-off to reach its 30 s ceiling.
OUTAGE_SEC = 90
# The longest back-off and one connection attempt's time-out, and a heartbeat period: a window
# that is back on the broker before the test's own service client is subscribed again beats
# unheard at its connection, and is heard at its next periodic beat.
RECONNECT_WITHIN = within(MQTT_BACKOFF_MAX_SEC + MQTT_CONNECT_TIMEOUT_SEC + HEARTBEAT_SEC)
ITEM_SEC = 3
PLAYLISTS = {0: ["image-red", "image-blue"], 1: ["video-vp9"]}
# A video streamed from the service fails when the service goes; the player then switches it
# to its cached copy, which mounts a fresh video element: the page's dark background shows for
# a frame or two, longer while a busy machine starts the new decoder. A dark screen that is a
# fault stays far longer: the crash screen 10 s, the idle screen of a failed list 15 s, the
# pairing screen for good.
SWITCH_BLINK_SEC = 5


class Outage(WallTest):
    def test_playback_survives_the_outage_and_the_channel_comes_back(self):
        wall = self.wall
        service, broker = wall.service, wall.broker
        items = {m: [media_item(service, n, duration_sec=ITEM_SEC if m == 0 else None)
                     for n in names] for m, names in PLAYLISTS.items()}
        device_id = wall.pair_and_play(bundle(items), {1: MEDIA["video-vp9"].colour})
        wall.wait_for_cached([i["url"] for m in items.values() for i in m])
        wall.forget_pages()  # no inspector traffic while the wall is on its own

        palette = {n: MEDIA[n].colour for names in PLAYLISTS.values() for n in names}
        service.stop()
        broker.stop()
        with wall.sampler() as sampler:
            started = time.monotonic()
            time.sleep(OUTAGE_SEC)
        for monitor, names in PLAYLISTS.items():
            samples = sampler.of(monitor, started)
            seen = shown_sequence(samples, palette)
            spells = dark_spells(samples)
            if monitor == 0:
                self.assertEqual(spells, [], "images from the cache never go dark")
            self.assertTrue(all(seconds < SWITCH_BLINK_SEC for _, seconds in spells), spells)
            self.assertTrue(set(seen) <= set(names), seen)
        # Monitor 0 kept going round its playlist the whole time.
        self.assertGreaterEqual(len(shown_sequence(sampler.of(0, started), palette)),
                                OUTAGE_SEC // ITEM_SEC // 2)

        broker.start()
        service.start()
        back = time.time()

        def resumed():
            beats = wall.heartbeats(device_id, since=back)
            playing = {m for m, names in PLAYLISTS.items()
                       if any(p["current_media_id"] in names and p["status"] == "playing"
                              for _, p in beats)}
            return playing == set(PLAYLISTS)
        wait_until(resumed, RECONNECT_WITHIN, interval=1,
                   what="heartbeats of both windows after the outage")
        # A reconnected window asks for its content again.
        wait_until(lambda: len([r for r in service.content_requests(device_id)
                                if r.at >= back]) >= 2, within(), what="content after the outage")
        wall.wait_for_colours({1: MEDIA["video-vp9"].colour})
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
