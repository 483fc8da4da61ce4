#!/usr/bin/env python3
"""Memory over time, not a test: the host and the Chromium kiosk (or several host builds or
environments, --host), each on its own two-monitor virtual display and each paired with the
same service double, play a loop of short items (2 s pictures, three videos, an HLS stream, a
menu board) for --minutes (60 or more for the figure). Every --interval the PSS, footprint,
threads and malloc arena heaps of each kind of process in each tree are sampled; at the end the
growth per hour is fitted by least squares over the samples after the first 10 minutes (and
before a --reload-at), with the CPU each kind of process used."""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

import frames
from benchlib import (CLOCK_TICKS, MONITORS, ROOT, Screen, Services, Run, can_launch,
                      chromium_variant, claim_new_pin, cpu_ticks, free_port, growth_per_hour,
                      host_variant, process_figures, wait_for_loops)
import inspector  # noqa: E402  (found through the path benchlib sets)
from content import board_feed, board_item, bundle, media_item
from host import TestDisplay
from media import MEDIA
from processes import process_role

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


def loop_items(service):
    """The items of the loop by name, with the board's feed and the 5 s video's URL in place
    (the video itself comes from make_video_5s)."""
    service.set_board(BOARD_TOKEN, board_feed())
    return {
        "video-5s": {"id": "video-5s", "type": "video", "url": service.url("/media/" + VIDEO_5S[0])},
        "red": media_item(service, "image-red", duration_sec=2),
        "blue": media_item(service, "image-blue", duration_sec=2),
        "stream": media_item(service, "stream-hls"),
        "board": board_item(service, BOARD_TOKEN, duration_sec=5),
        "h264": media_item(service, "video-h264"),
        "vp9": media_item(service, "video-vp9"),
    }


# Per monitor the same items in another order, three videos among them so that each appearance
# of a video is a new load.
LOOPS = {0: ["red", "video-5s", "stream", "h264", "board", "vp9", "blue"],
         1: ["blue", "board", "vp9", "video-5s", "red", "h264", "stream"]}


def long_loop_bundle(service):
    """The bundle of LOOPS and, per monitor, the flat colours in it (the board is no flat
    colour)."""
    items = loop_items(service)
    loops = {monitor: [items[name] for name in names] for monitor, names in LOOPS.items()}
    colours = {name: MEDIA[name].colour
               for name in ("image-red", "image-blue", "stream-hls", "video-h264", "video-vp9")}
    colours["video-5s"] = VIDEO_5S[1]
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


def host_spec(text):
    """--host NAME=BINARY[,VARIABLE=VALUE...]: a host variant with its own binary and
    environment."""
    name, _, rest = text.partition("=")
    binary, *assignments = rest.split(",")
    env = dict(a.split("=", 1) for a in assignments)
    if not name or not binary:
        raise argparse.ArgumentTypeError(f"expected NAME=BINARY[,VAR=VALUE...], got {text!r}")
    return name, binary, env


def sample_roles(pids):
    """Per role of the tree's processes ("main", "web", "network", ...): how many, their PSS
    (MiB), threads and malloc arena heaps, summed."""
    roles = {}
    for pid in pids:
        role = process_role(pid)
        figures = process_figures(pid)
        if role is None or figures is None:
            continue
        entry = roles.setdefault(role, {"count": 0, "pss": 0.0, "footprint": 0.0, "threads": 0,
                                        "heaps": 0})
        entry["count"] += 1
        entry["pss"] += figures["pss_kib"] / 1024
        entry["footprint"] += figures["footprint_kib"] / 1024
        entry["threads"] += figures["threads"]
        entry["heaps"] += figures["heaps"]
    return roles


class CpuLedger:
    """CPU seconds of a tree per role since the ledger began, counting the processes that
    started later and, up to their last sample, those that ended meanwhile."""

    def __init__(self, pids):
        self.start = cpu_ticks(pids)
        self.last = dict(self.start)
        self.roles = {pid: process_role(pid) for pid in pids}

    def sample(self, pids):
        for pid, ticks in cpu_ticks(pids).items():
            self.last[pid] = ticks
            if self.roles.get(pid) is None:
                self.roles[pid] = process_role(pid)

    def seconds(self):
        used = {}
        for pid, ticks in self.last.items():
            role = self.roles.get(pid)
            if role is not None:
                spent = (ticks - self.start.get(pid, 0)) / CLOCK_TICKS
                used[role] = used.get(role, 0.0) + spent
        return used


def reload_host_pages(run):
    """Reloads every player page of a host, as its nightly reload does."""
    for monitor in range(len(MONITORS)):
        page = inspector.open_page(run.inspector_port, inspector.player_page_url(monitor))
        try:
            # Later than the answer, which the reload would cut off.
            page.evaluate("setTimeout(() => location.reload(), 500)")
        finally:
            page.close()


def role_value(sample, role, key):
    """`key` of one role in a sample, or of every role together for "all"."""
    if role == "all":
        return sum(r[key] for r in sample.values())
    return sample.get(role, {}).get(key, 0)


def summarise(samples, cpu, minutes, reload_at):
    """The growth and end figures per variant and role; with a reload, the growth is fitted
    up to it, and the PSS right before it and a minute after it are shown."""
    before = "" if reload_at is None else " before the reload"
    print()
    print(f"| Variant | process | count | PSS (MiB) | growth after minute 10{before} (MiB/h) |"
          " footprint (MiB) | threads | malloc heaps | CPU (s per min) |"
          + ("" if reload_at is None else " PSS before the reload | PSS a minute after |"))
    print("|---|---|---|---|---|---|---|---|---|" + ("" if reload_at is None else "---|---|"))
    for name, series in samples.items():
        roles = sorted({role for _, sample in series for role in sample})
        for role in roles + ["all"]:
            fitted = [(m, role_value(s, role, "pss")) for m, s in series
                      if reload_at is None or m < reload_at]
            growth = growth_per_hour(fitted)
            last = series[-1][1]
            used = sum(cpu[name].values()) if role == "all" else cpu[name].get(role, 0.0)
            cells = [name, role, str(role_value(last, role, "count")),
                     f"{role_value(last, role, 'pss'):.1f}",
                     "—" if growth is None else f"{growth:+.1f}",
                     f"{role_value(last, role, 'footprint'):.1f}",
                     str(role_value(last, role, "threads")),
                     str(role_value(last, role, "heaps")), f"{used / minutes:.1f}"]
            if reload_at is not None:
                after = [s for m, s in series if m >= reload_at + 1]
                cells += [f"{fitted[-1][1]:.1f}" if fitted else "—",
                          f"{role_value(after[0], role, 'pss'):.1f}" if after else "—"]
            print("| " + " | ".join(cells) + " |")
    print()
    print("Count, PSS, footprint (anonymous private dirty memory, what the engine's memory "
          "limit counts), threads and malloc heaps are those of the last sample.")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tessaryn"))
    parser.add_argument("--host", type=host_spec, action="append", default=[],
                        help="NAME=BINARY[,VAR=VALUE...]: host variants to run instead of the "
                             "one --binary names; repeat for several, each on its own display")
    parser.add_argument("--no-chromium", action="store_true", help="run the host(s) alone")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between samples")
    parser.add_argument("--reload-at", type=float, default=None,
                        help="minute at which every host page reloads itself, as at night")
    args = parser.parse_args()
    reason = can_launch()
    if reason:
        sys.exit(f"long run: {reason}")

    inspecting = args.reload_at is not None
    players = []
    for name, binary, env in args.host or [("host", args.binary, {})]:
        port = free_port() if inspecting else None
        players.append(host_variant(name, binary, None, env, inspector_port=port))
    if not args.no_chromium:
        players.append(chromium_variant("chromium"))
    print("Scenario: both monitors play a loop of 2 s pictures, three videos, an HLS stream "
          "and a menu board, with crossfades.", flush=True)
    samples = {v.name: [] for v in players}
    homes = [tempfile.mkdtemp(prefix="tessaryn-long-run-") for _ in players]
    runs = {}
    try:
        with contextlib.ExitStack() as displays, Services() as services:
            make_video_5s(services.media_dir)
            content, loops = long_loop_bundle(services.service)
            services.service.set_content(None, content)
            for variant, home in zip(players, homes):
                display = displays.enter_context(TestDisplay())
                runs[variant.name] = start_paired(variant, services, display, home, loops)
            ledgers = {name: CpuLedger(run.pids()) for name, run in runs.items()}
            try:
                started = time.monotonic()
                minute = 0.0
                reloaded = False
                while minute <= args.minutes:
                    time.sleep(max(0.0, started + minute * 60 - time.monotonic()))
                    if inspecting and not reloaded and minute >= args.reload_at:
                        for run in runs.values():
                            if run.inspector_port:
                                reload_host_pages(run)
                        reloaded = True
                        print(f"minute {minute:5.1f}: every host page reloaded", flush=True)
                    line = [f"minute {minute:5.1f}"]
                    for name, run in runs.items():
                        if not run.alive():
                            sys.exit(f"{name} ended early")
                        pids = run.pids()
                        ledgers[name].sample(pids)
                        roles = sample_roles(pids)
                        samples[name].append((minute, roles))
                        parts = ", ".join(f"{role} {r['count']}x {r['pss']:.1f} MiB"
                                          f" ({r['footprint']:.1f} footprint)"
                                          f" {r['threads']} thr {r['heaps']} heaps"
                                          for role, r in sorted(roles.items()))
                        line.append(f"{name}: {parts}")
                    print(" | ".join(line), flush=True)
                    minute += args.interval / 60
                cpu = {name: ledger.seconds() for name, ledger in ledgers.items()}
            finally:
                for run in runs.values():
                    run.__exit__(None, None, None)
    finally:
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)

    summarise(samples, cpu, args.minutes, args.reload_at)


if __name__ == "__main__":
    main()
