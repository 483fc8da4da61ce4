#!/usr/bin/env python3
"""Reads and drives the pages of a running host through WebKit's remote inspector.

The host runs with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT (an engine feature); this
module lists the inspectable pages with their addresses and evaluates script in a page, so
integration tests see what a page sees without any test code inside the host.
"""

import html
import json
import re
import socket
import sys
import time
import urllib.request

import websocket_frames
from timing import within


def list_pages(port):
    """[(socket path, url)] of the inspectable pages, in the order the engine lists them."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=within()) as response:
        text = response.read().decode("utf-8", "replace")
    rows = re.findall(
        r'<div class="targeturl">(.*?)</div>.*?ws=\' \+ window\.location\.host \+ \'(/socket/[^\']+)\'',
        text, re.S)
    return [(path, html.unescape(url)) for url, path in rows]


class Page:
    """One inspector connection to one page."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=within())
        websocket_frames.handshake(self.sock, f"127.0.0.1:{port}", path)
        self.next_id = 1
        self.target = None
        self.announced = False  # whether the engine has had its chance to announce a target
        self.pending = []
        # Notifications of the page's domains (Console.messageAdded and the like) that came
        # in while waiting for answers, oldest first.
        self.events = []
        self.from_target = False  # whether the last message came from inside the page target

    def close(self):
        self.sock.close()

    def _send_frame(self, text):
        websocket_frames.send_frame(self.sock, websocket_frames.TEXT, text.encode())

    def _read_message(self):
        message = b""
        while True:
            final, opcode, payload = websocket_frames.read_frame(self.sock)
            if opcode == websocket_frames.CLOSE:
                raise ConnectionError("the page went away")
            message += payload
            if final:
                return json.loads(message.decode())

    def _receive(self, deadline):
        self.sock.settimeout(max(0.1, deadline - time.time()))
        message = self._read_message()
        if message.get("method") == "Target.targetCreated":
            info = message["params"]["targetInfo"]
            if info.get("type") == "page" and not info.get("isProvisional"):
                self.target = info["targetId"]
        if message.get("method") == "Target.didCommitProvisionalTarget":
            self.target = message["params"]["newTargetId"]
        self.from_target = message.get("method") == "Target.dispatchMessageFromTarget"
        if self.from_target:
            message = json.loads(message["params"]["message"])
        if "method" in message and "id" not in message:
            self.events.append(message)
        return message

    def call(self, method, params, timeout=within()):
        deadline = time.time() + timeout
        # Pages of recent engines sit behind a page target that the first messages announce;
        # an engine without targets announces nothing, and the first call gives it half its
        # time to do so.
        announce_by = time.time() + timeout / 2
        while self.target is None and not self.announced and time.time() < announce_by:
            try:
                self.pending.append(self._receive(announce_by))
            except socket.timeout:
                break
        self.announced = True
        ident = self.next_id
        self.next_id += 1
        inner = json.dumps({"id": ident, "method": method, "params": params})
        if self.target is not None:
            self._send_frame(json.dumps({"id": ident, "method": "Target.sendMessageToTarget",
                                         "params": {"targetId": self.target, "message": inner}}))
        else:
            self._send_frame(inner)
        while time.time() < deadline:
            message = self._receive(deadline)
            if message.get("id") == ident and ("result" in message or "error" in message):
                if "error" in message:
                    raise RuntimeError(message["error"])
                if self.target is not None and not self.from_target:
                    continue  # the wrapper's own answer; the page's comes separately
                return message["result"]
        raise TimeoutError(f"no answer to {method}")

    def evaluate(self, expression, timeout=within()):
        """The JSON value of `expression` (a promise is awaited)."""
        wrapped = f"Promise.resolve(({expression})).then(v => JSON.stringify({{ok: true, value: v === undefined ? null : v}}), e => JSON.stringify({{ok: false, error: String(e && e.message !== undefined ? e.message : e), raw: typeof e}}))"
        promise = self.call("Runtime.evaluate", {"expression": wrapped}, timeout)
        object_id = promise.get("result", {}).get("objectId")
        if object_id is None:
            raise RuntimeError(f"evaluation failed: {promise}")
        result = self.call("Runtime.awaitPromise", {"promiseObjectId": object_id,
                                                    "returnByValue": True}, timeout)
        value = result.get("result", {}).get("value")
        if not isinstance(value, str):
            raise RuntimeError(f"evaluation failed: {result}")
        return json.loads(value)


def player_page_url(monitor):
    return f"tessaryn://player/index.html?monitor={monitor}&platform=desktop"


def open_page(port, url, timeout=within(), kind=Page):
    """A connection (a `kind`) to the page showing `url`, once the engine lists it. The
    inspector serves one connection per page: open each page once."""
    deadline = time.time() + timeout
    while True:
        try:
            pages = [path for path, shown in list_pages(port) if shown == url]
        except OSError:
            pages = []
        if pages:
            return kind(port, pages[0])
        if time.time() >= deadline:
            raise TimeoutError(f"no page shows {url}")
        time.sleep(0.1)


def open_loaded_page(port, url, load_timeout=within(), kind=Page):
    """`open_page`, then waits up to `load_timeout` s until the page's document has loaded,
    opening the page again when its load moved it to a new web process. The connection is
    closed when the page does not load."""
    deadline = time.time() + load_timeout
    while True:
        page = open_page(port, url, max(deadline - time.time(), 0.1), kind=kind)
        try:
            while page.evaluate("document.readyState")["value"] != "complete":
                if time.time() >= deadline:
                    raise TimeoutError(f"{url} did not load within {load_timeout} s")
                time.sleep(0.1)
            return page
        except ConnectionError:
            # The engine listed the page before its load committed, and the load moved it to a
            # new web process, which ends this connection: the page is listed again there.
            page.close()
            if time.time() >= deadline:
                raise
        except BaseException:
            page.close()
            raise


def wait_for_pages(port, count, timeout=within()):
    """The pages once `count` of them show a document of their own (not about:blank)."""
    deadline = time.time() + timeout
    pages = []
    while time.time() < deadline:
        try:
            pages = [p for p in list_pages(port) if p[1] != "about:blank"]
            if len(pages) >= count:
                return pages
        except OSError:
            pass
        time.sleep(0.2)
    raise TimeoutError(f"expected {count} pages, saw {pages}")


if __name__ == "__main__":
    port = int(sys.argv[1])
    for path, url in list_pages(port):
        print(path, url)
    if len(sys.argv) > 2:
        page = Page(port, list_pages(port)[0][0])
        print(page.evaluate(sys.argv[2]))
