"""A stored device id that the broker would refuse (a control character, a great length) is
never sent on: the device asks for a PIN under a new id, a paired one giving up its old token,
and once claimed both windows log in to the broker under the new id."""

import os
import sys
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from media import MEDIA  # noqa: E402
from trusted_host import skip_unless_launchable  # noqa: E402
from wall import Wall  # noqa: E402

ID_KEY = "tessaryn.device_id"
TOKEN_KEY = "tessaryn.device_token"


class SeededWall(Wall):
    """A wall whose store holds `seed` before the host first starts."""

    def __init__(self, seed):
        super().__init__()
        self.seed = seed

    def start_host(self):
        host = self.stack.host(self.display, home=self.home)
        host.write_store(self.seed)
        self.seed = {}
        self.host = host.start()
        self.host.wait_for_windows(len(self.monitors()))
        return self.host


class DeviceId(unittest.TestCase):
    def setUp(self):
        skip_unless_launchable()
        self.wall = SeededWall({ID_KEY: "d" * 70000}).start()
        self.addCleanup(self.wall.close)

    def assert_paired_anew(self, refused_id):
        wall = self.wall
        items = {0: [media_item(wall.service, "image-red")],
                 1: [media_item(wall.service, "image-blue")]}
        colours = {0: MEDIA["image-red"].colour, 1: MEDIA["image-blue"].colour}
        device_id = wall.pair_and_play(bundle(items), colours)
        self.assertNotEqual(device_id, refused_id)
        self.assertEqual([r["device_id"] for r in wall.service.pairing_requests()
                          if r["device_id"] == refused_id], [])
        stored = wall.host.read_store()
        self.assertEqual([stored[ID_KEY], stored[TOKEN_KEY]],
                         [device_id, wall.service.devices[device_id].token])
        log = wall.broker.log()
        for monitor in (0, 1):
            self.assertIn(f"tq-{device_id}-{monitor}", log)
        return device_id

    def test_a_refused_id_is_replaced_unpaired_and_paired(self):
        wall = self.wall
        self.assert_paired_anew("d" * 70000)
        for refused_id in ("dev\u0000ice", "dev\nice"):
            with self.subTest(repr(refused_id)):
                # The device is paired, but under an id the broker refuses.
                wall.stop_host()
                wall.host.write_store({ID_KEY: refused_id})
                wall.start_host()
                self.assert_paired_anew(refused_id)
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
