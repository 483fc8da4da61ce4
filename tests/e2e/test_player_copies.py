"""Both copies of the player in the real host, under the page's content-security policy: the
modern copy the engine picks, and the legacy copy, forced from outside by making the
modern-engine flag unsettable before the page's scripts run (WebKit's remote inspector runs a
bootstrap script in the page ahead of them; the program has no switch for it). Either copy
shows the pairing screens with no policy violation, and the legacy copy pairs and plays too."""

import os
import sys

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from timing import PIN_POLL_SEC, UNVEILED_AFTER_CLAIM_SEC, within  # noqa: E402
from wall import WallTest  # noqa: E402

FLAG = "__vite_is_modern_browser"
# What an engine that fails the modern-engine test gets: the flag can never be set, so the
# page's loader brings in the legacy copy; and the modern copy never starts (such an engine
# fails on its syntax; here it finds no container to draw into, while the legacy copy, whose
# code comes from its own files, finds it).
AN_OLDER_ENGINE = (
    f"Object.defineProperty(window, '{FLAG}', {{configurable: false,"
    " get: function () { return undefined; }, set: function () {}});"
    "(function () {"
    "  var byId = Document.prototype.getElementById;"
    "  Document.prototype.getElementById = function (id) {"
    "    if (id === 'root' && String(new Error().stack).indexOf('-legacy-') < 0) return null;"
    "    return byId.call(this, id);"
    "  };"
    "})();")
MODERN_STOPPED = "#root container missing"
COPY = f"[window.{FLAG} === true, typeof System !== 'undefined']"
LEGACY_WARNING = "loading legacy chunks"


class PlayerCopies(WallTest):
    def test_both_copies_show_the_pairing_screens_within_the_policy(self):
        wall = self.wall
        first_pin = wall.wait_for_pairing_screens()
        for monitor in (0, 1):
            page = wall.page(monitor)
            self.assertEqual(page.evaluate(COPY)["value"], [True, False], "the modern copy")
            self.assertEqual(page.policy_violations(), [])

        # The legacy copy in both windows: the bootstrap script stays with the connection and
        # runs before the page's own scripts at the next load. The page is loaded again by a
        # navigation to its own address, not a reload: the host gives a page that reloads a new
        # web process, which this connection and its script would not follow.
        for monitor in (0, 1):
            page = wall.page(monitor)
            address = page.evaluate("location.href")["value"]
            page.call("Page.enable", {})
            page.call("Page.setBootstrapScript", {"source": AN_OLDER_ENGINE})
            page.call("Page.navigate", {"url": address})
        for monitor in (0, 1):
            page = wall.page(monitor)
            wait_until(lambda: page.evaluate(COPY)["value"] == [False, True], within(),
                       what=f"the legacy copy on monitor {monitor}")
        # A new page is a new pairing dialogue: a fresh PIN, shown by the legacy copy.
        wait_until(lambda: first_pin not in wall.service.pending_pins(), within(),
                   what="the reloaded owner window's new PIN")
        pin = wall.wait_for_pairing_screens()
        self.assertNotEqual(pin, first_pin)
        # The reloaded owner asked for one PIN and keeps polling its secret.
        service = wall.service
        self.assertEqual(len(service.pairing_requests()), 2)
        reissued = service.requests("/api/v1/pairing/request", "POST")[1].at
        wait_until(lambda: [r for r in service.requests("/api/v1/pairing/poll", "POST")
                            if r.at > reissued and r.status], within(PIN_POLL_SEC),
                   what="the reloaded owner polling its new PIN")
        polls = service.requests("/api/v1/pairing/poll", "POST")
        self.assertEqual({r.status for r in polls if r.status}, {200})
        for monitor in (0, 1):
            page = wall.page(monitor)
            texts = [m["text"] for m in page.console]
            self.assertTrue(any(LEGACY_WARNING in t for t in texts), texts)
            self.assertTrue(any(MODERN_STOPPED in t for t in texts), texts)
            self.assertEqual(page.policy_violations(), [])

        device_id = wall.pair(bundle({0: [media_item(wall.service, "image-blue")],
                                      1: [media_item(wall.service, "video-vp9")]}))
        wall.wait_for_colours({0: MEDIA["image-blue"].colour, 1: MEDIA["video-vp9"].colour},
                              timeout=within(UNVEILED_AFTER_CLAIM_SEC),
                              what="the legacy copy playing on both monitors")
        self.assertEqual(wall.service.registrations(device_id)[0][0], device_id)
        for monitor in (0, 1):
            self.assertEqual(wall.page(monitor).evaluate(COPY)["value"], [False, True])
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
