"""Both monitors play their own assignments round and round, crossfading from item to item
without a dark frame, and every window reports on the device's status topic as soon as it is
connected and then every 30 s, naming what it plays."""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import (HEARTBEAT_SEC, IDENTIFY_OVERLAY_SEC, PERIOD_JITTER, PIN_POLL_SEC,  # noqa: E402
                    within)
from wall import WallTest, dark_samples, shown_sequence  # noqa: E402

ITEM_SEC = 3
PLAYLISTS = {0: ["image-red", "image-blue"], 1: ["video-vp9", "video-h264"]}


class PlayingLoop(WallTest):
    def test_each_monitor_loops_its_playlist_and_reports_it(self):
        wall = self.wall
        service = wall.service
        content = bundle({
            0: [media_item(service, name, duration_sec=ITEM_SEC) for name in PLAYLISTS[0]],
            1: [media_item(service, name) for name in PLAYLISTS[1]]})
        wall.wait_for_pairing_screens()
        device_id = wall.pair(content)

        # At once: every window's first beat follows its connection, which follows the poll
        # that learns of the claim.
        first = wait_until(lambda: (lambda b: b if len(b) >= 2 else None)(
            wall.heartbeats(device_id)), within(PIN_POLL_SEC), what="a heartbeat from each window")
        for _, payload in first:
            self.assertEqual((payload["device_id"], payload["app_version"]), (device_id, "0.2.0"))

        palette = {name: MEDIA[name].colour for names in PLAYLISTS.values() for name in names}
        wall.wait_for_colours({0: MEDIA["image-red"].colour}, timeout=within(IDENTIFY_OVERLAY_SEC),
                              what="monitor 0 playing with the overlay gone")
        with wall.sampler() as sampler:
            started = time.monotonic()
            time.sleep(5 * ITEM_SEC)
        for monitor, names in PLAYLISTS.items():
            seen = shown_sequence(sampler.of(monitor, started), palette)
            self.assertTrue(set(seen) <= set(names), seen)
            # Round and round: each item came back after the other.
            self.assertGreaterEqual(len(seen), 3, seen)
            self.assertTrue(all(a != b for a, b in zip(seen, seen[1:])), seen)
            self.assertEqual(dark_samples(sampler.of(monitor, started)), [], f"monitor {monitor}")

        # Every 30 s: two periodic beats of each window, each naming an item of its monitor.
        def periodic(names):
            return [(at, p) for at, p in wall.heartbeats(device_id)
                    if p["status"] == "playing" and p["current_media_id"] in names]
        for monitor, names in PLAYLISTS.items():
            beats = wait_until(lambda: (lambda b: b if len(b) >= 3 else None)(periodic(names)),
                               within(3 * HEARTBEAT_SEC), interval=1,
                               what=f"three heartbeats of monitor {monitor} playing")
            gaps = [round(b[0] - a[0], 1) for a, b in zip(beats, beats[1:])]
            self.assertTrue(all(abs(g - HEARTBEAT_SEC) <= PERIOD_JITTER for g in gaps[1:]), gaps)
            self.assertLessEqual(gaps[0], HEARTBEAT_SEC + PERIOD_JITTER, gaps)
        # While the channel is up, no heartbeat goes over REST.
        self.assertEqual(service.rest_heartbeats(), [])
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
