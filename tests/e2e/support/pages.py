"""The player pages of a running host, seen through WebKit's remote inspector."""

import inspector
from host import wait_until


def open_player_page(test, host, monitor, timeout=20):
    """An inspector connection to the page of `monitor` once it has loaded; closed when the
    test ends."""
    wanted = inspector.player_page_url(monitor)
    page = inspector.open_page(host.inspector_port, wanted, timeout)
    test.addCleanup(page.close)
    wait_until(lambda: page.evaluate("document.readyState")["value"] == "complete", timeout,
               what=f"{wanted} to load")
    return page
