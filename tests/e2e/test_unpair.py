"""Unpairing at the service sends both windows back to the pairing screens and takes the old
token out of the store: by the UNPAIR command, and without it, when the token is refused."""

import os
import sys

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import MQTT_FIRST_RETRY_SEC, within  # noqa: E402
from wall import WallTest  # noqa: E402

# UNPAIR arrives over the live connection; a refused token is noticed when the broker drops
# the connection and the reconnection's login is refused (the first retry comes after 1 s).
UNPAIRED_WITHIN = {"UNPAIR": within(), "a refused token": within(MQTT_FIRST_RETRY_SEC)}


class Unpair(WallTest):
    def test_unpairing_returns_both_windows_to_pairing(self):
        wall = self.wall
        service = wall.service
        items = {0: [media_item(service, "image-red")], 1: [media_item(service, "image-blue")]}
        colours = {0: MEDIA["image-red"].colour, 1: MEDIA["image-blue"].colour}
        for how, limit in UNPAIRED_WITHIN.items():
            with self.subTest(how):
                device_id = wall.pair_and_play(bundle(items), colours)
                token = service.devices[device_id].token
                self.assertEqual(wall.host.read_store()["tessaryn.device_token"], token)
                service.unpair(device_id, notify=how == "UNPAIR")
                pin = wall.wait_for_pairing_screens(timeout=limit)
                wait_until(lambda: "tessaryn.device_token" not in wall.host.read_store(), within(),
                           what="the token gone from the store")
                # The device keeps its id and asks for a new PIN under it.
                self.assertEqual(wall.host.read_store()["tessaryn.device_id"], device_id)
                self.assertEqual(service.pending_pins()[pin], device_id)
                for monitor in (0, 1):
                    saved = wall.page(monitor).evaluate(
                        "[localStorage.getItem('tessaryn.content_bundle'),"
                        " localStorage.getItem('tessaryn.device_name')]")["value"]
                    self.assertEqual(saved, [None, None])
                self.assertEqual(wall.cached_media(), [])
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
