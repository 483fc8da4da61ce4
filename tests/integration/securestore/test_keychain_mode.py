"""The secure store in a session with an unlocked Secret Service: each key is one secret item,
and no store file is written. Runs inside the keyring session of with_keyring.sh."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay  # noqa: E402
from timing import within  # noqa: E402
from store_pages import (STORE_FILE, data_directory, invoke, open_page, probe_lines,  # noqa: E402
                         succeeds)

DISPLAY = HOST = None


def setUpModule():  # noqa: N802
    global DISPLAY, HOST
    if not os.environ.get("TESSARYN_TEST_KEYRING"):
        raise RuntimeError("run inside with_keyring.sh, which provides the keyring session")
    DISPLAY = TestDisplay().__enter__()
    HOST = Host(DISPLAY, env={
        "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}).start()


def tearDownModule():  # noqa: N802
    if HOST:
        HOST.__exit__(None, None, None)
    if DISPLAY:
        DISPLAY.__exit__(None, None, None)


def secret_tool(*arguments):
    return subprocess.run(["secret-tool", *arguments], capture_output=True, text=True,
                          timeout=within())


def stored_secret(key):
    """The secret of the item of `key`, or None when the keyring holds none."""
    found = secret_tool("lookup", "service", "tessaryn", "user", key)
    return found.stdout if found.returncode == 0 else None


class KeychainMode(unittest.TestCase):
    def setUp(self):
        self.page = open_page(self, HOST, 0)

    def test_the_probe_succeeds_silently_and_leaves_no_item(self):
        self.assertEqual(probe_lines(HOST), [], HOST.errors())
        self.assertIsNone(stored_secret("tessaryn.probe"))

    def test_each_key_is_one_labelled_item(self):
        # A key of the test's own: the player page in the window writes its device id when it
        # starts, which on a busy machine can come after the test's write.
        key, value = "keychain.labelled", "Gerät 🎉 ğ"
        self.assertIsNone(succeeds(self, self.page, "secure_set", {"key": key, "value": value}))
        self.assertEqual(stored_secret(key), value)
        listing = secret_tool("search", "--all", "service", "tessaryn", "user", key)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(f"label = {key}.tessaryn", listing.stdout + listing.stderr)
        self.assertEqual(listing.stdout.count("secret = "), 1, listing.stdout)

    def test_set_replace_get_and_delete_across_windows(self):
        other = open_page(self, HOST, 1)
        key = "keychain.shared"
        succeeds(self, self.page, "secure_set", {"key": key, "value": "first"})
        succeeds(self, self.page, "secure_set", {"key": key, "value": "second"})
        self.assertEqual(succeeds(self, other, "secure_get", {"key": key}), "second")
        self.assertIsNone(succeeds(self, other, "secure_delete", {"key": key}))
        self.assertIsNone(succeeds(self, self.page, "secure_get", {"key": key}))
        self.assertIsNone(stored_secret(key))

    def test_a_missing_key_reads_null_and_deletes_quietly(self):
        self.assertIsNone(succeeds(self, self.page, "secure_get", {"key": "keychain.never"}))
        self.assertIsNone(succeeds(self, self.page, "secure_delete", {"key": "keychain.never"}))

    def test_empty_values_round_trip(self):
        succeeds(self, self.page, "secure_set", {"key": "keychain.empty", "value": ""})
        self.assertEqual(succeeds(self, self.page, "secure_get", {"key": "keychain.empty"}), "")

    def test_the_value_limit_is_checked_before_the_keyring(self):
        # 1280 UTF-16 code units fit; one more does not.
        succeeds(self, self.page, "secure_set", {"key": "keychain.long", "value": "é" * 1280})
        reply = invoke(self.page, "secure_set", {"key": "keychain.long", "value": "é" * 1281})
        self.assertEqual(reply.get("error"), "Attribute 'password encoded as UTF-16' is longer "
                         "than platform limit of 2560 chars")
        self.assertEqual(stored_secret("keychain.long"), "é" * 1280)

    def test_zz_no_store_file_is_written(self):
        self.assertFalse(os.path.exists(os.path.join(data_directory(HOST), STORE_FILE)))


if __name__ == "__main__":
    main()
