"""The secure-store commands as the player pages call them, through the real host's channel."""

import json
import os
import sys

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from host import wait_until  # noqa: E402
import inspector  # noqa: E402

IDENTIFIER = "com.tessaryn.desktop"
STORE_FILE = "secure-store.json"
PROBE_LINE_START = "tessaryn: keychain unavailable ("


def open_page(test, host, monitor):
    """An inspector connection to the player page of `monitor`, once its host global exists;
    closed when the test ends."""
    host.wait_for_windows(2)
    wanted = f"tessaryn://player/index.html?monitor={monitor}&platform=desktop"
    pages = wait_until(lambda: [p for p in inspector.list_pages(host.inspector_port)
                                if p[1] == wanted], 20, what=wanted)
    page = inspector.Page(host.inspector_port, pages[0][0])
    test.addCleanup(page.close)
    wait_until(lambda: page.evaluate("typeof desktopHost")["value"] == "object", 10,
               what="desktopHost")
    return page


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
