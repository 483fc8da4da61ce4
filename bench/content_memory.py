#!/usr/bin/env python3
"""Memory of one kind of content, not a test: the host, paired with the end-to-end service
double on a two-monitor virtual display, plays one kind of content on monitor 0 while monitor
1 shows a still picture; the PSS of each web process is sampled for a few minutes. Needs root,
like bench/long-run.sh. Kinds:

- board-pictures: three menu boards in turn, 3 s each, every one with twelve product pictures;
  each new load of a board draws its pictures anew.
- live-playlist: a live stream whose playlist keeps growing, one 1 s segment a second, after a
  history of 80000 segments (a stream about a day old).
- videos: the three videos of the long run in turn (the 5 s one, H.264, VP9).
- hls-stream: the long run's HLS stream (4 s) and a 2 s picture in turn.
- long-loop: monitor 0's loop of the long run (pictures, three videos, the stream, a board).

The web process of monitor 0 is the one that grows; the one of monitor 1 is the baseline.
--collect-every runs a full garbage collection in monitor 0's page before a sample, to tell
what the page still holds from what the collector would free."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import frames
from benchlib import ROOT, Services, can_launch, free_port, host_variant, process_figures
import inspector  # noqa: E402  (found through the path benchlib sets)
from content import board_feed, board_item, bundle, media_item
from host import TestDisplay
from long_run import LOOPS, loop_items, make_video_5s, start_paired
from media import MEDIA
from processes import process_role

BOARD_PICTURES = 12
LIVE_HISTORY = 80000
LIVE_SECONDS = 600


def _ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *arguments],
                   check=True, capture_output=True, timeout=600)


def board_pictures(service, media_dir):
    products = []
    for n in range(BOARD_PICTURES):
        colour = f"{n * 37 % 256:02x}{n * 91 % 256:02x}{n * 53 % 256:02x}"
        _ffmpeg("-f", "lavfi", "-i", f"color=c=0x{colour}:s=256x256", "-frames:v", "1",
                os.path.join(media_dir, "boards", "img", f"product-{n}.png"))
        products.append({"id": f"p{n}", "name": f"Product {n}", "price": 3 + n,
                         "image_url": f"img/product-{n}.png"})
    for n in range(3):
        service.set_board(f"bench-{n}", board_feed(business=f"Kitchen {n}", version=str(n),
                                                   products=products))
    return [board_item(service, f"bench-{n}", duration_sec=3) for n in range(3)], None


class GrowingPlaylist:
    """A live playlist (no end list) that lists LIVE_HISTORY old segments, which a player never
    loads, then the real 1 s segments up to now, one more every second."""

    def __init__(self, media_dir):
        self.folder = os.path.join(media_dir, "bench-live")
        os.makedirs(self.folder, exist_ok=True)
        colour = MEDIA["stream-hls"].colour
        _ffmpeg("-f", "lavfi", "-i", f"color=c=0x{colour}:s=640x360:r=24:d={LIVE_SECONDS}",
                "-c:v", "libx264", "-preset", "veryfast", "-g", "24", "-pix_fmt", "yuv420p",
                "-f", "segment", "-segment_time", "1", "-reset_timestamps", "0",
                "-segment_format", "mpegts", os.path.join(self.folder, "s%05d.ts"))
        self.segments = sorted(name for name in os.listdir(self.folder) if name.endswith(".ts"))
        self.history = "".join(f"#EXTINF:1.0,\nold/h{n:06d}.ts\n" for n in range(LIVE_HISTORY))
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._grow, daemon=True)
        self.thread.start()

    def _grow(self):
        started = time.monotonic()
        while not self.stop.is_set():
            count = min(len(self.segments), 30 + int(time.monotonic() - started))
            text = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                    "#EXT-X-PLAYLIST-TYPE:EVENT\n" + self.history +
                    "#EXT-X-DISCONTINUITY\n" +
                    "".join(f"#EXTINF:1.0,\n{name}\n" for name in self.segments[:count]))
            path = os.path.join(self.folder, "index.m3u8")
            with open(path + ".tmp", "w", encoding="ascii") as file:
                file.write(text)
            os.replace(path + ".tmp", path)
            self.stop.wait(0.5)

    def close(self):
        self.stop.set()
        self.thread.join()


def live_playlist(service, media_dir):
    playlist = GrowingPlaylist(media_dir)
    item = {"id": "bench-live", "type": "hls", "url": service.url("/media/bench-live/index.m3u8")}
    return [item], playlist


def loop_part(*names):
    """A kind made of items of the long run's loop."""
    def kind(service, media_dir):
        make_video_5s(media_dir)
        items = loop_items(service)
        return [items[name] for name in names], None
    return kind


KINDS = {"board-pictures": board_pictures, "live-playlist": live_playlist,
         "videos": loop_part("video-5s", "h264", "vp9"), "hls-stream": loop_part("stream", "red"),
         "long-loop": loop_part(*LOOPS[0])}


def collect_garbage(port):
    """A full garbage collection in monitor 0's page."""
    page = inspector.open_page(port, inspector.player_page_url(0))
    try:
        page.call("Heap.gc", {})
    finally:
        page.close()


def sample_web_memory(run, kind, minutes, interval, collect_port=None):
    """Prints the PSS and footprint of each web process and the PSS of the tree every
    `interval` seconds, after a garbage collection in monitor 0's page when `collect_port` is
    its inspector; returns the largest web process's PSS of each sample (MiB)."""
    print(f"{kind}: PSS (footprint) of each web process and PSS of the whole tree (MiB)",
          flush=True)
    started = time.monotonic()
    samples = []
    while time.monotonic() - started <= minutes * 60:
        if collect_port:
            collect_garbage(collect_port)
        figures = {pid: process_figures(pid) for pid in run.pids()}
        figures = {pid: f for pid, f in figures.items() if f is not None}
        webs = [figures[pid] for pid in sorted(figures) if process_role(pid) == "web"]
        tree = sum(f["pss_kib"] for f in figures.values()) / 1024
        samples.append(max((f["pss_kib"] / 1024 for f in webs), default=0))
        shown = " / ".join(f"{f['pss_kib'] / 1024:.0f} ({f['footprint_kib'] / 1024:.0f})"
                           for f in webs)
        print(f"{time.monotonic() - started:6.0f} s  web {shown}  tree {tree:.0f}", flush=True)
        time.sleep(interval)
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tessaryn"))
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--interval", type=float, default=15, help="seconds between samples")
    parser.add_argument("--collect-every", action="store_true",
                        help="a full garbage collection in monitor 0's page before each sample")
    args = parser.parse_args()
    reason = can_launch()
    if reason:
        sys.exit(f"content memory: {reason}")

    home = tempfile.mkdtemp(prefix="tessaryn-content-memory-")
    samples = []
    try:
        with TestDisplay() as display, Services() as services:
            service = services.service
            still = media_item(service, "image-blue")
            items, feeder = KINDS[args.kind](service, services.media_dir)
            try:
                service.set_content(None, bundle({0: items, 1: [still]}))
                loops = [[], [frames.hex_colour(MEDIA["image-blue"].colour)]]
                port = free_port() if args.collect_every else None
                run = start_paired(host_variant("host", args.binary, None, inspector_port=port),
                                   services, display, home, loops)
                try:
                    samples = sample_web_memory(run, args.kind, args.minutes, args.interval, port)
                finally:
                    run.__exit__(None, None, None)
            finally:
                if feeder:
                    feeder.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"largest web process: first {samples[0]:.0f}, peak {max(samples):.0f}, "
          f"last {samples[-1]:.0f} MiB")


if __name__ == "__main__":
    main()
