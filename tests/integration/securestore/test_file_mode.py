"""The secure store in a session without a Secret Service: the probe falls back to the file,
and the player pages reach it through the real host's commands."""

import json
import os
import re
import stat
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay  # noqa: E402
from store_pages import (STORE_FILE, data_directory, invoke, open_page, probe_lines,  # noqa: E402
                         succeeds)

# Values that must come back unchanged: non-ASCII, empty, and characters the file escapes.
ROUND_TRIP_VALUES = {
    "file.turkish": "İstanbul'da ğüş çöp",
    "file.accented_emoji": "café ☕ 🎉",
    "file.empty": "",
    "file.escaped": 'quote " backslash \\ line\nbreak \x01 tab\t slash / del \x7f',
}


DISPLAY = HOST = None


def setUpModule():  # noqa: N802
    global DISPLAY, HOST
    DISPLAY = TestDisplay().__enter__()
    # No session bus at all, as on a kiosk without a desktop session.
    HOST = Host(DISPLAY).start()


def tearDownModule():  # noqa: N802
    HOST.__exit__(None, None, None)
    DISPLAY.__exit__(None, None, None)


class FileMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = HOST
        cls.directory = data_directory(HOST)
        cls.store = os.path.join(cls.directory, STORE_FILE)

    def read_store(self):
        with open(self.store, "rb") as file:
            text = file.read().decode("utf-8")
        return text, json.loads(text)

    def test_the_probe_reports_the_file_fallback_once(self):
        self.host.wait_for_windows(2)
        lines = probe_lines(self.host)
        self.assertEqual(len(lines), 1, self.host.errors())
        match = re.fullmatch(r"tessaryn: keychain unavailable \((.+)\); using file storage in (.+)",
                             lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertTrue(match.group(1).startswith("Couldn't access platform secure storage: "),
                        match.group(1))
        self.assertEqual(match.group(2), self.directory)

    def test_values_round_trip_and_land_in_the_compact_file(self):
        page = open_page(self, self.host, 0)
        for key, value in ROUND_TRIP_VALUES.items():
            self.assertIsNone(succeeds(self, page, "secure_set", {"key": key, "value": value}))
        for key, value in ROUND_TRIP_VALUES.items():
            self.assertEqual(succeeds(self, page, "secure_get", {"key": key}), value, key)

        text, stored = self.read_store()
        for key, value in ROUND_TRIP_VALUES.items():
            self.assertEqual(stored[key], value, key)
        # Compact, non-ASCII raw, control characters escaped: exactly the dump of its own parse.
        self.assertEqual(text, json.dumps(stored, separators=(",", ":"), ensure_ascii=False))
        self.assertIn("İstanbul", text)
        self.assertIn("\\u0001", text)
        self.assertFalse(os.path.exists(self.store[:-len("json")] + "json.tmp"))

    def test_the_store_is_private_to_the_user(self):
        page = open_page(self, self.host, 0)
        succeeds(self, page, "secure_set", {"key": "file.private", "value": "token"})
        self.assertEqual(stat.S_IMODE(os.stat(self.store).st_mode), 0o600)
        # The web engine's data shares this directory; nobody else may list or enter it.
        self.assertEqual(stat.S_IMODE(os.stat(self.directory).st_mode), 0o700)

    def test_a_missing_key_reads_null_and_deletes_quietly(self):
        page = open_page(self, self.host, 0)
        self.assertIsNone(succeeds(self, page, "secure_get", {"key": "file.never_stored"}))
        self.assertIsNone(succeeds(self, page, "secure_delete", {"key": "file.never_stored"}))

    def test_every_window_sees_the_same_store(self):
        first, second = open_page(self, self.host, 0), open_page(self, self.host, 1)
        succeeds(self, first, "secure_set", {"key": "file.shared", "value": "from player-0"})
        self.assertEqual(succeeds(self, second, "secure_get", {"key": "file.shared"}),
                         "from player-0")
        self.assertIsNone(succeeds(self, second, "secure_delete", {"key": "file.shared"}))
        self.assertIsNone(succeeds(self, first, "secure_get", {"key": "file.shared"}))
        self.assertNotIn("file.shared", self.read_store()[1])

    def test_two_windows_writing_at_once_lose_no_key(self):
        pages = [open_page(self, self.host, monitor) for monitor in (0, 1)]
        count = 40
        start_at = int((time.time() + 1.0) * 1000)
        # Both pages fire all their calls at the same wall-clock moment, without awaiting
        # each other, so the host's workers interleave them.
        for index, page in enumerate(pages):
            page.evaluate(
                "(window.burst = new Promise(function (resolve) {"
                "  setTimeout(function () {"
                f"    var calls = [];"
                f"    for (var i = 0; i < {count}; i++) {{"
                f"      calls.push(desktopHost.core.invoke('secure_set',"
                f"        {{key: 'burst.{index}.' + i, value: 'value ' + i}}));"
                "    }"
                "    resolve(Promise.all(calls));"
                f"  }}, {start_at} - Date.now());"
                "}), null)")
        for page in pages:
            reply = page.evaluate("window.burst")
            self.assertTrue(reply["ok"], reply)

        stored = self.read_store()[1]
        expected = {f"burst.{index}.{i}": f"value {i}" for index in (0, 1) for i in range(count)}
        self.assertEqual({k: v for k, v in stored.items() if k.startswith("burst.")}, expected)
        self.assertEqual(succeeds(self, pages[1], "secure_get", {"key": f"burst.0.{count - 1}"}),
                         f"value {count - 1}")


class ArgumentErrors(unittest.TestCase):
    """A bad argument record rejects with a plain text that names what is wrong, before the
    store is touched."""

    @classmethod
    def setUpClass(cls):
        cls.host = HOST
        cls.store = os.path.join(data_directory(HOST), STORE_FILE)

    def rejects(self, page, name, args, *words, absent=()):
        reply = invoke(page, name, args)
        self.assertFalse(reply["ok"], f"{name} {args}: {reply}")
        self.assertEqual(reply["raw"], "string", "the reason is the plain text")
        for word in (name, *words):
            self.assertIn(word, reply["error"], f"{name} {args}")
        for word in absent:
            self.assertNotIn(word, reply["error"], f"{name} {args}")

    def test_secure_get_names_the_missing_or_mistyped_key(self):
        page = open_page(self, self.host, 0)
        self.rejects(page, "secure_get", {}, "key", "missing")
        self.rejects(page, "secure_get", {"key": 5}, "key", "number")
        self.rejects(page, "secure_get", {"key": None}, "key", "null")
        self.rejects(page, "secure_get", {"key": ["a"]}, "key", "array")

    def test_secure_set_reads_the_key_first_and_stores_nothing_on_error(self):
        page = open_page(self, self.host, 0)
        self.rejects(page, "secure_set", {"key": "args.only_key"}, "value", "missing")
        self.rejects(page, "secure_set", {"value": "x"}, "key", "missing", absent=("value",))
        self.rejects(page, "secure_set", {"key": 1, "value": 2}, "key", "number",
                     absent=("value",))
        self.assertIsNone(succeeds(self, page, "secure_get", {"key": "args.only_key"}))
        if os.path.exists(self.store):
            with open(self.store, encoding="utf-8") as file:
                self.assertNotIn("args.only_key", json.load(file))

    def test_members_a_command_does_not_read_are_ignored(self):
        page = open_page(self, self.host, 1)
        succeeds(self, page, "secure_set", {"key": "args.extra", "value": "v", "extra": 1})
        self.assertIsNone(succeeds(self, page, "secure_delete", {"key": "args.extra", "extra": 1}))
        self.assertIsNone(succeeds(self, page, "secure_get", {"key": "args.extra"}))


if __name__ == "__main__":
    main()
