#!/usr/bin/env python3
"""Memory over time, not a test: the host and the Chromium kiosk, each on its own two-monitor
virtual display and each paired with the same service double, play a loop of short items
(2 s pictures, a 5 s video, an HLS stream, a menu board) for --minutes (60 or more for the
figure); the PSS of each whole process tree is sampled every minute, and the growth per hour
is fitted by least squares over the samples after the first 10 minutes."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import frames
from benchlib import (ROOT, Run, Screen, Services, can_launch, chromium_variant,
                      claim_new_pin, growth_per_hour, host_variant, pss_kib, wait_for_loops)
from content import board_feed, board_item, bundle, media_item
from host import TestDisplay
from media import MEDIA

# A video of its own: the generated ones last 3 s, the loop wants one of 5 s.
VIDEO_5S = ("bench/video-5s.mp4", "0891b2")
BOARD_TOKEN = "bench-board"


def make_video_5s(media_dir):
    path = os.path.join(media_dir, VIDEO_5S[0])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"color=c=0x{VIDEO_5S[1]}:s=640x360:r=24:d=5",
         "-f", "lavfi", "-i", "testsrc2=s=128x72:r=24:d=5",
         "-filter_complex", "[0][1]overlay=16:16:shortest=1,format=yuv420p",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "24", "-movflags", "+faststart",
         path], check=True, capture_output=True, timeout=120)


def long_loop_bundle(service):
    """Per monitor the same kinds of item in another order; returns the bundle and, per
    monitor, the flat colours in it (the board is no flat colour)."""
    service.set_board(BOARD_TOKEN, board_feed())
    video = {"id": "video-5s", "type": "video", "url": service.url("/media/" + VIDEO_5S[0])}
    red = media_item(service, "image-red", duration_sec=2)
    blue = media_item(service, "image-blue", duration_sec=2)
    stream = media_item(service, "stream-hls")
    board = board_item(service, BOARD_TOKEN, duration_sec=5)
    loops = {0: [red, video, stream, board, blue], 1: [blue, board, video, red, stream]}
    colours = {"image-red": MEDIA["image-red"].colour, "image-blue": MEDIA["image-blue"].colour,
               "stream-hls": MEDIA["stream-hls"].colour, "video-5s": VIDEO_5S[1]}
    flat = [[frames.hex_colour(colours[item["id"]]) for item in loop if item["id"] in colours]
            for loop in loops.values()]
    return bundle(loops), flat


def start_paired(variant, services, display, home, loops):
    """Pairs a fresh device, lets it fetch its content, and starts it again: the run that is
    measured, once every item of the loop has been shown."""
    known = set(services.service.pending_pins())
    with Run(variant, services, display.name, home) as run:
        device_id = claim_new_pin(services.service, known, run)
        services.service.wait_for(lambda: services.service.content_requests(device_id),
                                  timeout=60, what=f"{variant.name} to fetch its content")
        time.sleep(2)
    variant.share_identity(home)
    run = Run(variant, services, display.name, home).__enter__()
    screen = Screen(display.name)
    try:
        wait_for_loops(screen, loops, 120)
    except BaseException:
        run.__exit__(None, None, None)
        raise
    finally:
        screen.close()
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tessaryn"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between samples")
    args = parser.parse_args()
    reason = can_launch()
    if reason:
        sys.exit(f"long run: {reason}")

    players = [host_variant("host", args.binary, None), chromium_variant("chromium")]
    print("Scenario: both monitors play a loop of 2 s pictures, a 5 s video, an HLS stream "
          "and a menu board, with crossfades.", flush=True)
    samples = {v.name: [] for v in players}
    homes = [tempfile.mkdtemp(prefix="tessaryn-long-run-") for _ in players]
    runs = {}
    try:
        with TestDisplay() as first, TestDisplay() as second, Services() as services:
            make_video_5s(services.media_dir)
            content, loops = long_loop_bundle(services.service)
            services.service.set_content(None, content)
            for variant, display, home in zip(players, (first, second), homes):
                runs[variant.name] = start_paired(variant, services, display, home, loops)
            try:
                started = time.monotonic()
                minute = 0.0
                while minute <= args.minutes:
                    time.sleep(max(0.0, started + minute * 60 - time.monotonic()))
                    line = [f"minute {minute:5.1f}"]
                    for name, run in runs.items():
                        if not run.alive():
                            sys.exit(f"{name} ended early")
                        mib = pss_kib(run.pids()) / 1024
                        samples[name].append((minute, mib))
                        line.append(f"{name} {mib:.1f} MiB")
                    print(", ".join(line), flush=True)
                    minute += args.interval / 60
            finally:
                for run in runs.values():
                    run.__exit__(None, None, None)
    finally:
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)

    print()
    print("| 3. Memory over time, playing | host | chromium | host / chromium |")
    print("|---|---|---|---|")
    growth = {name: growth_per_hour(values) for name, values in samples.items()}
    last = {name: values[-1][1] for name, values in samples.items()}
    ratio = (f"{last['host'] / last['chromium']:.2f}" if last["chromium"] else "—")
    print(f"| PSS at the end (MiB) | {last['host']:.1f} | {last['chromium']:.1f} | {ratio} |")
    cells = [("—" if growth[n] is None else f"{growth[n]:+.1f}") for n in ("host", "chromium")]
    print(f"| Growth per hour after minute 10 (MiB/h) | {cells[0]} | {cells[1]} | — |")


if __name__ == "__main__":
    main()
