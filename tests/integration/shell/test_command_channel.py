"""The command channel in real pages: the host's own pages reach the five host commands,
nothing else does."""

import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay, open_player_page, wait_until  # noqa: E402
import inspector  # noqa: E402
from timing import REBUILD_WAIT_SEC, within  # noqa: E402

# A page of another origin that tries the channel from wherever it is loaded, and tells its
# parent (or its own title, at the top) what happened.
FOREIGN_PAGE = b"""<!doctype html><html><body><script>
function report(text) {
  if (window.parent !== window) { window.parent.postMessage(text, '*'); }
  document.title = text;
}
var handlers = window.webkit && window.webkit.messageHandlers;
if (!handlers || !handlers.tessaryn) {
  report('no channel; desktopHost ' + typeof window.desktopHost);
} else {
  handlers.tessaryn.postMessage({token: 'guessed', name: 'get_monitors', args: {}}).then(
    function (r) { report('desktopHost ' + typeof window.desktopHost + '; reply ' + JSON.stringify(r)); },
    function (e) { report('desktopHost ' + typeof window.desktopHost + '; rejected ' + e); });
}
</script></body></html>"""


class ForeignHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(FOREIGN_PAGE)))
        self.end_headers()
        self.wfile.write(FOREIGN_PAGE)

    def log_message(self, *args):
        pass


class CommandChannel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups also run when a later step of the set-up fails, so no display or
        # host outlives a failed start.
        cls.display = TestDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)
        cls.host = Host(cls.display)
        cls.addClassCleanup(cls.host.__exit__, None, None, None)
        cls.host.start()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignHandler)
        cls.addClassCleanup(cls.server.server_close)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.shutdown)
        cls.foreign = f"http://127.0.0.1:{cls.server.server_address[1]}/"

    def page(self, monitor=0):
        return open_player_page(self, self.host, monitor)

    def invoke(self, page, name, args="{}"):
        return page.evaluate(f"desktopHost.core.invoke({name!r}, {args})")

    def test_get_monitors_answers_the_two_monitors(self):
        reply = self.invoke(self.page(), "get_monitors")
        self.assertEqual(reply, {"ok": True, "value": [
            {"index": 0, "resolution": "1920x1080", "is_primary": True},
            {"index": 1, "resolution": "1280x720", "is_primary": False}]})

    def test_names_that_are_not_host_commands_are_refused_by_name(self):
        page = self.page()
        for name in ["Get_monitors", "get_monitors ", "get_monitorsx", "exit", "plugin:window|close"]:
            reply = self.invoke(page, name)
            self.assertFalse(reply["ok"], name)
            self.assertEqual(reply["raw"], "string", "the reason is the plain text")
            self.assertIn(name, reply["error"])

    def test_a_name_is_read_whole_past_a_nul(self):
        reply = self.invoke(self.page(), "get_monitors\u0000x")
        self.assertFalse(reply["ok"], reply)
        self.assertIn("get_monitors\u0000x", reply["error"])
        self.assertIn("not allowed", reply["error"])

    def test_arguments_that_are_no_json_are_answered_as_such(self):
        # A lone surrogate has no form in JSON text that a strict reader accepts.
        reply = self.invoke(self.page(), "secure_get", "{key: '\\udc00'}")
        self.assertFalse(reply["ok"], reply)
        self.assertIn("not valid JSON", reply["error"])

    def test_a_fallback_page_is_html_and_every_answer_carries_the_policy(self):
        reply = self.page().evaluate(
            "Promise.all(['/assets/missing.js', '/config.json'].map(function (path) {"
            "  return fetch(path).then(function (r) { return [r.status,"
            "    r.headers.get('Content-Type'), !!r.headers.get('Content-Security-Policy')]; });"
            "}))")
        self.assertEqual(reply["value"], [[200, "text/html", True],
                                          [200, "application/json", True]])

    def test_argument_errors_reject_with_plain_text(self):
        reply = self.invoke(self.page(), "secure_get", "{key: 5}")
        self.assertEqual(reply["raw"], "string")
        self.assertIn("key", reply["error"])
        self.assertIn("number", reply["error"])

    def test_a_message_without_the_token_is_refused(self):
        reply = self.page().evaluate(
            "window.webkit.messageHandlers.tessaryn.postMessage("
            "{token: 'guessed', name: 'get_monitors', args: {}})")
        self.assertEqual(reply["value"]["ok"], False)

    def test_the_player_page_refuses_foreign_frames(self):
        # The page's policy keeps other origins out of frames altogether; a frame's forged
        # message is refused by the channel as well (tested with the page harness).
        page = self.page(1)
        reply = page.evaluate(
            "new Promise(function (resolve) {"
            "  document.addEventListener('securitypolicyviolation', function (e) {"
            "    resolve(e.effectiveDirective); });"
            "  var frame = document.createElement('iframe');"
            f"  frame.src = {self.foreign!r}; document.body.appendChild(frame);"
            "})")
        self.assertIn(reply["value"], ("frame-src", "child-src", "default-src"))

    def test_relaunch_windows_rebuilds_every_window(self):
        before = [w["id"] for w in self.host.wait_for_windows(2)]
        # The asking page is replaced as well, so its reply reaches no page.
        self.page().evaluate(
            "(setTimeout(function () { desktopHost.core.invoke('relaunch_windows'); }, 100), null)")
        windows = wait_until(
            lambda: (lambda now: now if len(now) == 2 and set(before).isdisjoint(
                w["id"] for w in now) else None)(self.host.player_windows()),
            within(REBUILD_WAIT_SEC), what="new windows")
        self.assertEqual([w["role"] for w in windows], ["player-0", "player-1"])

    def test_zy_pages_of_another_port_or_an_error_have_no_host_global(self):
        page = self.page(1)
        for address in ["tessaryn://player:8080/index.html", "tessaryn://elsewhere/index.html"]:
            page.evaluate(f"(setTimeout(function () {{ location.href = {address!r}; }}, 200), null)")
            wait_until(lambda: inspector.player_page_url(1) not in
                       [url for _, url in inspector.list_pages(self.host.inspector_port)],
                       within(), what=f"the page left for {address}")
            page.close()
            page = inspector.open_loaded_page(self.host.inspector_port, address)
            self.addCleanup(page.close)
            self.assertEqual(page.evaluate("typeof desktopHost")["value"], "undefined", address)
            self.assertEqual(page.evaluate("document.contentType")["value"], "text/plain",
                             address)
            page.evaluate("(setTimeout(function () { history.back(); }, 200), null)")
            page.close()
            page = inspector.open_page(self.host.inspector_port, inspector.player_page_url(1))
            self.addCleanup(page.close)

    def test_zz_a_page_navigated_elsewhere_has_no_host_global(self):
        page = self.page(1)
        page.evaluate(f"(setTimeout(function () {{ location.href = {self.foreign!r}; }}, 200), null)")
        page.close()  # the inspector serves one connection per page
        pages = wait_until(lambda: [p for p in inspector.list_pages(self.host.inspector_port)
                                    if p[1] == self.foreign], within(), what="the foreign page")
        foreign = inspector.Page(self.host.inspector_port, pages[0][0])
        self.addCleanup(foreign.close)
        title = wait_until(lambda: foreign.evaluate("document.title")["value"], within(),
                           what="the foreign page's report")
        self.assertTrue(title.startswith("desktopHost undefined; "), title)
        self.assertIn("not allowed", title)


if __name__ == "__main__":
    main()
