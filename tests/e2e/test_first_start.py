"""First start of the real host on two monitors: monitor 0 offers a PIN as digits and QR code,
monitor 1 follows; once a dashboard user claims the PIN both windows play within seconds, and
the service learns the monitors once, from monitor 0."""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from screen import close_to  # noqa: E402
from timing import FOLLOWER_POLL_SEC, IDENTIFY_OVERLAY_SEC, PIN_POLL_SEC, within  # noqa: E402
from wall import WallTest, veiled  # noqa: E402

# The owner's poll learns of the claim and a follower reads the store; a window that plays
# shows its medium through the veil of the fresh pairing's identify overlay for its first 10 s.
PLAYING_WITHIN = within(PIN_POLL_SEC + FOLLOWER_POLL_SEC)
VEIL_TOLERANCE = 8
MONITOR_URL = "/api/v1/devices/me/monitors"


class FirstStart(WallTest):
    def test_pairing_on_monitor_0_brings_both_monitors_to_play(self):
        wall = self.wall
        pin = wall.wait_for_pairing_screens()
        self.assertEqual(len(wall.service.pairing_requests()), 1)
        self.assertEqual(wall.service.pairing_requests()[0]["platform"], "desktop")
        # Nothing of a paired device happens before the claim.
        self.assertEqual(wall.service.content_requests(), [])

        content = bundle({0: [media_item(wall.service, "image-red")],
                          1: [media_item(wall.service, "image-blue")]})
        claimed = time.time()
        device_id = wall.pair(content, name="Front window")
        red, blue = MEDIA["image-red"].colour, MEDIA["image-blue"].colour
        wanted = {0: red, 1: blue}

        def playing():
            colours = wall.colours()
            return colours if all(
                close_to(colours[m], veiled(c), VEIL_TOLERANCE) or close_to(colours[m], c)
                for m, c in wanted.items()) else None
        wait_until(playing, PLAYING_WITHIN, interval=0.2,
                   what="both monitors playing (under the overlay of the fresh pairing)")
        wall.wait_for_colours(wanted, timeout=within(IDENTIFY_OVERLAY_SEC),
                              what="the overlay gone")
        self.assertNotIn(pin, wall.service.pending_pins())

        expected = [{"index": 0, "resolution": "1920x1080", "is_primary": True},
                    {"index": 1, "resolution": "1280x720", "is_primary": False}]
        self.assertEqual(wall.service.registrations(), [(device_id, expected)])
        self.assertEqual(len(wall.service.requests(MONITOR_URL, "POST")), 1)
        sent_by = [m for m in (0, 1) if wall.page(m).evaluate(
            "performance.getEntriesByType('resource').some(e => e.name.endsWith("
            f"'{MONITOR_URL}'))")["value"]]
        self.assertEqual(sent_by, [0])

        # Both windows fetched their content after the claim and play under the device's
        # own login; the pairing login was given up.
        fetched = {r.device_id for r in wall.service.content_requests() if r.at >= claimed}
        self.assertEqual(fetched, {device_id})
        log = wall.broker.log()
        for monitor in (0, 1):
            self.assertIn(f"tq-{device_id}-{monitor}", log)
        stored = wall.host.read_store()
        self.assertEqual(stored["tessaryn.device_id"], device_id)
        self.assertEqual(stored["tessaryn.device_token"], wall.service.devices[device_id].token)
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
