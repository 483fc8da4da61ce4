"""The real host meets item bodies that never end, are far too large or trickle: pictures on
monitor 0, HLS playlists and segments on monitor 1. Each such item fails as a broken item does
and the item after it plays, every one of those requests is ended by the player, an item whose
body was too large is not read again at its later turns, and the web processes stay far below
the engine's memory limit: no memory kill, no page loaded again."""

import itertools
import os
import sys
import threading
import time

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from content import bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from processes import process_role  # noqa: E402
from service import Streamed  # noqa: E402
from timing import within  # noqa: E402
from wall import WallTest, shown_sequence  # noqa: E402

MIB = 1 << 20
ITEM_SEC = 3
PLAYLIST_TYPE = "application/vnd.apple.mpegurl"

# The most one reply may send, by who reads it (player-web/src/playing/bodyBounds.ts), with
# what is under way when it is ended on top: the page reads a picture piece by piece, while the
# stream player's requests learn of their progress only from the engine's progress events,
# which a page busy with a body that arrives at loopback speed hears seconds late (280 MB past
# the limit was seen).
PICTURE_MOST = (64 + 32) * MIB
PLAYLIST_MOST = (16 + 512) * MIB
SEGMENT_MOST = (64 + 512) * MIB
# The media cache copies every picture of a bundle when it arrives, within limits of its own
# that this test does not judge; after the first minute only the playing screen asks.
COPIES_SEC = 60
# The slowest reader of a trickling body gives it up after its throughput floor's window: 20 s
# for the playing screen, 60 s for a media copy; the engine's watchdogs end a slot within 30 s.
LONGEST_TRICKLE_SEC = 60
# The web processes peaked at 440 to 510 MiB in this scenario, media copies and late ends
# included; ones that read bodies without end passed 2 GiB before the engine killed them at
# its limit of 1 GiB.
MOST_WEB_PROCESS_MIB = 800


def endless(piece=b"\0" * MIB, content_type="image/png", length=None):
    return lambda: Streamed(itertools.repeat((piece, 0)), length, content_type)


def trickle(content_type):
    """16 bytes a second, without end: far below any floor, never a stall."""
    return lambda: Streamed(itertools.repeat((b"#" * 16, 1)), None, content_type)


def finished(text, content_type=PLAYLIST_TYPE):
    body = text.encode()
    return lambda: Streamed(iter([(body, 0)]), len(body), content_type)


def vod_playlist(segment_path):
    return ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
            f"#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.0,\n{segment_path}\n#EXT-X-ENDLIST\n")


ENDLESS_PLAYLIST = ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + "#EXTINF:1.0,\nsegment.ts\n" * 20000).encode()

# (path, kind, body, the most a reply of it may send). Each fault item is followed by a good
# one of a colour of its own, so the order of colours shows that every fault was passed over.
FAULTS = {
    "/faults/endless.png": ("image", endless(), PICTURE_MOST),
    "/faults/trickling.png": ("image", trickle("image/png"), PICTURE_MOST),
    "/faults/oversized.png": ("image", endless(length=300 * MIB), PICTURE_MOST),
    "/faults/endless.m3u8": ("hls", endless(ENDLESS_PLAYLIST, PLAYLIST_TYPE), PLAYLIST_MOST),
    "/faults/trickling.m3u8": ("hls", trickle(PLAYLIST_TYPE), PLAYLIST_MOST),
    "/faults/endless-segment.m3u8": ("hls", finished(vod_playlist("/faults/endless.ts")),
                                     PLAYLIST_MOST),
    "/faults/endless.ts": (None, endless(content_type="video/mp2t"), SEGMENT_MOST),
    "/faults/trickling-segment.m3u8": ("hls", finished(vod_playlist("/faults/trickling.ts")),
                                       PLAYLIST_MOST),
    "/faults/trickling.ts": (None, trickle("video/mp2t"), SEGMENT_MOST),
    "/faults/oversized-segment.m3u8": ("hls", finished(vod_playlist("/faults/oversized.ts")),
                                       PLAYLIST_MOST),
    "/faults/oversized.ts": (None, endless(content_type="video/mp2t", length=300 * MIB),
                             SEGMENT_MOST),
}
# The replies too large for their reader: the playing screen fails their items at every later
# turn without asking again (a stream's playlist included), while a trickle is read anew.
TOO_LARGE = {"/faults/endless.png", "/faults/oversized.png", "/faults/endless.m3u8",
             "/faults/endless-segment.m3u8", "/faults/endless.ts",
             "/faults/oversized-segment.m3u8", "/faults/oversized.ts"}
PLAYLISTS = {
    0: ["/faults/endless.png", "image-red", "/faults/trickling.png", "image-blue",
        "/faults/oversized.png", "image-opening"],
    1: ["/faults/endless.m3u8", "image-red", "/faults/endless-segment.m3u8", "image-blue",
        "/faults/trickling.m3u8", "image-opening", "/faults/oversized-segment.m3u8", "video-vp9",
        "/faults/trickling-segment.m3u8", "stream-hls"],
}


def web_process_rss(host):
    """{pid: resident MiB} of the host's web processes."""
    found = {}
    for pid in host.children():
        if process_role(pid) != "web":
            continue
        try:
            with open(f"/proc/{pid}/status", encoding="ascii") as status:
                line = next(line for line in status if line.startswith("VmRSS:"))
            found[pid] = int(line.split()[1]) / 1024
        except (OSError, StopIteration):
            pass
    return found


class PeakMemory(threading.Thread):
    """Samples the resident memory of the host's web processes until stopped: the peak of each."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.host = host
        self.peaks = {}
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.25):
            for pid, mib in web_process_rss(self.host).items():
                self.peaks[pid] = max(mib, self.peaks.get(pid, 0))

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.join()


def good_cycle(monitor):
    return [name for name in PLAYLISTS[monitor] if not name.startswith("/")]


def twice_in_order(seen, cycle):
    """Whether `seen` holds `cycle` twice running, from any of its items on."""
    wanted = len(cycle) * 2
    return any(seen[i:i + wanted] == (cycle[k:] + cycle + cycle[:k])[:wanted]
               for i in range(len(seen)) for k in range(len(cycle)))


class BoundedBodies(WallTest):
    def test_bodies_without_end_too_large_or_trickling_fail_their_items_and_are_ended(self):
        wall = self.wall
        service = wall.service
        for path, (_, make, _) in FAULTS.items():
            service.serve_streamed(path, make)

        def item(name):
            if name in MEDIA:
                return media_item(service, name, duration_sec=ITEM_SEC)
            kind = FAULTS[name][0]
            return {"id": name.strip("/").replace("/", "-"), "type": kind,
                    "url": service.url(name), "duration_sec": ITEM_SEC}
        content = bundle({monitor: [item(n) for n in names]
                          for monitor, names in PLAYLISTS.items()})
        palette = {name: MEDIA[name].colour for names in PLAYLISTS.values() for name in names
                   if name in MEDIA}

        wall.wait_for_pairing_screens()
        with PeakMemory(wall.host) as memory, wall.sampler() as sampler:
            started = time.monotonic()
            wall.pair(content)
            # Each monitor goes through its list twice, every good item after the fault
            # before it: one round of monitor 1 takes its three quick faults, two trickles
            # of about 20 s each and five items of 3 s.
            for monitor in PLAYLISTS:
                wait_until(lambda: twice_in_order(
                    shown_sequence(sampler.of(monitor, started), palette), good_cycle(monitor)),
                    within(2 * 80), interval=1,
                    what=f"monitor {monitor} passing over its faults twice")
            checked_at = time.time()

        report = {"peak_rss_mib": {pid: round(mib) for pid, mib in memory.peaks.items()},
                  "replies": {path: [(round(r.started - checked_at, 1),
                                      r.ended and round(r.ended - r.started, 1), r.sent)
                                     for r in service.streamed_replies_of(path)]
                              for path in FAULTS}}
        print(report, file=sys.stderr)

        self.assertEqual(len(memory.peaks), 2, report)
        for pid, mib in memory.peaks.items():
            self.assertLess(mib, MOST_WEB_PROCESS_MIB, report)
        for path, (kind, _, most) in FAULTS.items():
            replies = service.streamed_replies_of(path)
            with self.subTest(path):
                self.assertTrue(replies, "asked for at least once")
                first = min(r.started for r in replies)
                later = [r for r in replies if r.started > first + COPIES_SEC]
                if path in TOO_LARGE:
                    # The first turn of each comes within the first minute, and every monitor
                    # passed over its faults twice since.
                    self.assertEqual(later, [], report["replies"][path])
                elif kind == "image":
                    self.assertTrue(later, "asked for by the playing screen after the copies")
                for reply in later if kind == "image" else replies:
                    self.assertLessEqual(reply.sent, most, report["replies"][path])
                for reply in replies:
                    # Ended by the player, not by the end of the test: every reply that began
                    # long enough ago has ended, each within the slowest reader's floor.
                    if reply.started < checked_at - within(LONGEST_TRICKLE_SEC):
                        self.assertIsNotNone(reply.ended, report["replies"][path])
                        self.assertLessEqual(reply.ended - reply.started,
                                             within(LONGEST_TRICKLE_SEC), report["replies"][path])
        # No web process was killed for its memory or for not answering, and none was replaced.
        wall.assert_clean(self)


if __name__ == "__main__":
    main()
