"""The secure-store commands as the player pages call them, through the real host's channel."""

import json
import os
import sys

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from host import open_player_page  # noqa: E402

IDENTIFIER = "com.tessaryn.desktop"
STORE_FILE = "secure-store.json"
PROBE_LINE_START = "tessaryn: keychain unavailable ("


open_page = open_player_page


def invoke(page, name, args):
    """{ok, value} or {ok: False, error, raw} of one call; `args` is passed as JSON."""
    return page.evaluate(f"desktopHost.core.invoke({json.dumps(name)}, {json.dumps(args)})")


def succeeds(test, page, name, args):
    reply = invoke(page, name, args)
    test.assertTrue(reply["ok"], f"{name} {args}: {reply}")
    return reply["value"]


def probe_lines(host):
    return [line for line in host.errors().splitlines() if line.startswith(PROBE_LINE_START)]


def data_directory(host):
    return os.path.join(host.env()["XDG_DATA_HOME"], IDENTIFIER)
