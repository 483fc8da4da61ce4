"""The player pages of a running host, seen through WebKit's remote inspector."""

import inspector
from host import wait_until


def page_url(monitor):
    return f"tessaryn://player/index.html?monitor={monitor}&platform=desktop"


def open_player_page(test, host, monitor, timeout=20):
    """An inspector connection to the page of `monitor` once it has loaded; closed when the
    test ends."""
    wanted = page_url(monitor)

    def listed():
        try:
            return [p for p in inspector.list_pages(host.inspector_port) if p[1] == wanted]
        except OSError:
            return None  # the engine's inspector server is not up yet

    pages = wait_until(listed, timeout, what=wanted)
    page = inspector.Page(host.inspector_port, pages[0][0])
    test.addCleanup(page.close)
    wait_until(lambda: page.evaluate("document.readyState")["value"] == "complete", timeout,
               what=f"{wanted} to load")
    return page
