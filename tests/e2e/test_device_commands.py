"""Every device command the service sends a paired device has its effect on the wall: the
identify overlay comes and goes, new content replaces the old without a dark frame, a menu
board fetches its changed feed at once, a refresh brings the service's current content, and a
late pairing notice changes nothing. (Unpairing has a scenario of its own.)"""

import os
import sys
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import board_feed, board_item, bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import within  # noqa: E402
from wall import WallTest, dark_samples, veiled  # noqa: E402

RED, BLUE = MEDIA["image-red"].colour, MEDIA["image-blue"].colour
GREEN, AMBER = MEDIA["video-vp9"].colour, MEDIA["video-h264"].colour
VEIL_TOLERANCE = 8
# Commands travel over the broker and take effect at once.
EFFECT_WITHIN = within()
BOARD = "menu"


class DeviceCommands(WallTest):
    def setUp(self):
        super().setUp()
        service = self.wall.service
        self.red = media_item(service, "image-red")
        self.blue = media_item(service, "image-blue")
        self.device_id = self.wall.pair_and_play(
            bundle({0: [self.red], 1: [self.blue]}), {0: RED, 1: BLUE})

    def send(self, command, payload=None):
        return self.wall.service.publish_command(self.device_id, command, payload)

    def assert_overlay(self, shown, limit=EFFECT_WITHIN, what=""):
        colours = {0: RED, 1: BLUE}
        if shown:
            colours = {m: veiled(c) for m, c in colours.items()}
        self.wall.wait_for_colours(colours, timeout=limit,
                                   tolerance=VEIL_TOLERANCE if shown else 40,
                                   what=what or ("the overlay" if shown else "no overlay"))

    def test_commands_change_the_wall(self):
        wall, service = self.wall, self.wall.service
        requests_before = len(service.requests("/api/v1/"))

        with self.subTest("PAIRING_SUCCESS of a device that is paired changes nothing"):
            self.send("PAIRING_SUCCESS")
            time.sleep(2)
            self.assert_overlay(False, limit=1, what="the same items, no overlay")
            self.assertEqual(service.requests("/api/v1/")[requests_before:], [])

        with self.subTest("IDENTIFY shows the overlay for its seconds on every monitor"):
            self.send("IDENTIFY", {"duration_sec": 6})
            shown = time.monotonic()
            self.assert_overlay(True)
            self.assert_overlay(False, limit=within(6))
            self.assertGreaterEqual(time.monotonic() - shown, 5)

        with self.subTest("SHOW_OVERLAY holds the overlay until HIDE_OVERLAY"):
            self.send("SHOW_OVERLAY", {"duration_sec": 120})
            self.assert_overlay(True)
            time.sleep(2)
            self.assert_overlay(True, limit=1, what="the overlay still up")
            self.send("HIDE_OVERLAY")
            self.assert_overlay(False)

        with self.subTest("PLAYLIST_UPDATE plays the new content without a dark frame"):
            updated = bundle({0: [self.blue], 1: [media_item(service, "video-vp9")]})
            with wall.sampler() as sampler:
                started = time.monotonic()
                service.push_content(self.device_id, updated)
                wall.wait_for_colours({0: BLUE, 1: GREEN}, timeout=EFFECT_WITHIN,
                                      what="the new items")
                time.sleep(1)
            for monitor in (0, 1):
                self.assertEqual(dark_samples(sampler.of(monitor, started)), [],
                                 f"monitor {monitor}")
            saved = wall.page(0).evaluate("localStorage.getItem('tessaryn.content_bundle')")
            self.assertIn(MEDIA["video-vp9"].path, saved["value"])

        # A menu board (on the dark theme) for the next command.
        service.set_board(BOARD, board_feed(headline="Fresh today"))
        service.push_content(self.device_id, bundle({0: [self.blue],
                                                     1: [board_item(service, BOARD)]}))
        wall.wait_for_text(1, "Fresh today", timeout=EFFECT_WITHIN)

        with self.subTest("BOARD_CHANGED fetches the board's feed at once"):
            fetched = len(service.board_requests(BOARD))
            service.set_board(BOARD, board_feed(headline="Fresh tonight", version="2"))
            self.send("BOARD_CHANGED", {"board_token": BOARD})
            wall.wait_for_text(1, "Fresh tonight", timeout=EFFECT_WITHIN)
            self.assertGreater(len(service.board_requests(BOARD)), fetched)
            wall.wait_for_colours({0: BLUE}, timeout=1, what="monitor 0 undisturbed")

        with self.subTest("REFRESH brings the content the service holds now"):
            service.set_content(self.device_id, bundle({0: [media_item(service, "video-vp9")],
                                                        1: [media_item(service, "video-h264")]}))
            asked = len(service.content_requests(self.device_id))
            self.send("REFRESH")
            wall.wait_for_colours({0: GREEN, 1: AMBER}, timeout=EFFECT_WITHIN,
                                  what="the refreshed content")
            # Each window asked for its content once.
            wait_until(lambda: len(service.content_requests(self.device_id)) >= asked + 2,
                       EFFECT_WITHIN,
                       what="both windows' content requests")

        wall.assert_clean(self)


if __name__ == "__main__":
    main()
