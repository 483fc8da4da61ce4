"""The media cache in the real host's page: a copy stored under its https address and a video
played from the copy's object URL once the media server is gone.

The media come from a loopback https server with a certificate of a test CA. The host trusts
that CA the way it trusts any: through the system's CA bundle, here a copy with the test CA
appended, bind-mounted over the original in a private mount namespace that only this test and
the processes it starts see. The cache code itself is the player's module, bundled by the test
and evaluated into the page through the remote inspector.
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

PRIVATE_MOUNTS = "TESSARYN_TEST_PRIVATE_MOUNTS"

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay, can_launch, open_player_page  # noqa: E402
from tls import SYSTEM_BUNDLE, TestTls  # noqa: E402

if os.environ.get(PRIVATE_MOUNTS) != "1" and can_launch() is None:
    # Same pid under ctest: unshare execs the interpreter in place.
    os.environ[PRIVATE_MOUNTS] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                          sys.executable, "-B", os.path.abspath(__file__), *sys.argv[1:]])

PLAYER_WEB = os.environ["TESSARYN_PLAYER_WEB"]
PAGE_ORIGIN = "tessaryn://player"


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, timeout=120, **kwargs)


def make_clip(directory):
    path = os.path.join(directory, "clip.webm")
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
        "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "libvpx", "-b:v", "200k", path)
    with open(path, "rb") as file:
        return file.read()


def bundle_probe():
    """The page-side driver of the cache, with the cache module, as one classic script."""
    esbuild = os.path.join(PLAYER_WEB, "node_modules", ".bin", "esbuild")
    done = run(esbuild, "test/browser/mediaCachePage.ts", "--bundle", "--format=iife",
               "--target=es2020", "--log-level=error", cwd=PLAYER_WEB)
    return done.stdout.decode()


class MediaHandler(http.server.BaseHTTPRequestHandler):
    """Serves the clip to the player's origin only, as a strict media server would."""

    clip = b""
    requests = []

    def do_GET(self):  # noqa: N802
        MediaHandler.requests.append((self.path, self.headers.get("Origin")))
        if self.path != "/media/clip.webm":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "video/webm")
        self.send_header("Content-Length", str(len(self.clip)))
        self.send_header("Access-Control-Allow-Origin", PAGE_ORIGIN)
        self.end_headers()
        self.wfile.write(self.clip)

    def log_message(self, *args):
        pass


class MediaCacheInTheHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = can_launch()
        if reason:
            raise unittest.SkipTest(reason)
        cls.work = tempfile.mkdtemp(prefix="tessaryn-media-cache-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        tls = TestTls(os.path.join(cls.work, "tls"))
        run("mount", "--bind", tls.bundle, SYSTEM_BUNDLE)
        cls.addClassCleanup(subprocess.run, ["umount", SYSTEM_BUNDLE], check=False)
        MediaHandler.clip = make_clip(cls.work)
        cls.probe = bundle_probe()

        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), MediaHandler)
        cls.server.socket = tls.server_context().wrap_socket(cls.server.socket, server_side=True)
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        cls.serving = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.serving.start()
        cls.clip_url = f"https://127.0.0.1:{cls.server.server_address[1]}/media/clip.webm"

        cls.display = TestDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)
        cls.host = Host(cls.display)
        cls.addClassCleanup(cls.host.__exit__, None, None, None)
        cls.host.start()

    def open_page(self):
        page = open_player_page(self, self.host)
        page.call("Runtime.evaluate", {"expression": self.probe})
        self.assertEqual(page.evaluate("typeof cacheUnderTest")["value"], "object")
        return page

    def test_stores_an_https_copy_and_plays_the_video_from_its_object_url(self):
        page = self.open_page()

        def call(name, *args):
            reply = page.evaluate(f"cacheUnderTest.{name}(...{json.dumps(list(args))})", timeout=40)
            self.assertTrue(reply["ok"], f"{name}: {reply}")
            return reply["value"]

        self.assertEqual(call("cacheAll", [self.clip_url]),
                         {"cached": [self.clip_url], "skipped": [], "failed": []})
        self.assertEqual(MediaHandler.requests, [("/media/clip.webm", PAGE_ORIGIN)])
        self.assertEqual(call("storedUrls"), [self.clip_url])
        self.assertEqual([(e["url"], e["size"]) for e in call("entries")],
                         [(self.clip_url, len(MediaHandler.clip))])

        # From here on only the stored copy can serve the clip.
        self.server.shutdown()
        self.serving.join(10)
        object_url = call("getCachedUrl", self.clip_url)
        self.assertTrue(object_url.startswith("blob:"), object_url)
        played = call("playVideo", object_url)
        self.assertAlmostEqual(played["duration"], 1.0, delta=0.2)
        self.assertEqual(played["currentTime"], played["duration"])
        self.assertEqual(len(MediaHandler.requests), 1)
        self.assertTrue(self.host.alive(), self.host.errors())


if __name__ == "__main__":
    main()
