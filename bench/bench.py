#!/usr/bin/env python3
"""Benchmarks, not tests: the host against Debian's Chromium in kiosk mode, both showing the
same built player files on the project's two-monitor test display. Prints a Markdown table
of minimum and median per figure and the ratios host / Chromium. Run it through
bench/run.sh, which builds what it needs and provides the display."""

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

import frames
from benchlib import (CLOCK_TICKS, DARK, DIST, ROOT, MONITORS, Run, Screen, Services,
                      all_dark, can_launch, chromium_variant, claim_new_pin, cpu_ticks,
                      host_variant, minimum_median, none_dark, pss_kib, wait_for_loops,
                      wait_for_screen, wait_until_cleared)
from content import bundle, media_item
from media import MEDIA

# The loop both monitors play for the playing figures: two pictures and a video each, every
# item a flat colour that differs from its neighbours, so each change is a visible crossfade.
PLAYING_LOOPS = (
    (("image-red", 2), ("video-h264", 0), ("image-blue", 2)),
    (("image-blue", 2), ("video-vp9", 0), ("image-red", 2)),
)


def playing_bundle(service):
    return bundle({monitor: [media_item(service, name, duration_sec=seconds or None)
                             for name, seconds in loop]
                   for monitor, loop in enumerate(PLAYING_LOOPS)})


def loop_colours(loops):
    return [[frames.hex_colour(MEDIA[name].colour) for name, _ in loop] for loop in loops]


def variants(binary):
    return [
        # The program's own choice on this machine.
        host_variant("host", binary, None),
        host_variant("host, WEBKIT_DISABLE_COMPOSITING_MODE=1", binary, "1"),
        # The engine's default, which the program keeps where a GPU render node exists.
        host_variant("host, engine default (=0)", binary, "0"),
        chromium_variant("chromium"),
        chromium_variant("chromium --disable-gpu", ["--disable-gpu"]),
    ]


def tree_cpu(run, seconds, work=None):
    """CPU seconds per minute of the run's whole tree over `seconds` (during `work`, if any)."""
    before = cpu_ticks(run.pids())
    started = time.monotonic()
    if work:
        work(seconds)
    else:
        time.sleep(seconds)
    after = cpu_ticks(run.pids())
    spent = time.monotonic() - started
    used = sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS
    return used * 60 / spent


def sample_patches(screen, seconds, interval=0.004):
    """Per monitor: [(seconds, colour)] of the patches over `seconds`."""
    samples = [[] for _ in MONITORS]
    started = time.monotonic()
    now = started
    while now - started < seconds:
        patches = screen.patches()
        now = time.monotonic()
        for monitor, colour in enumerate(patches):
            samples[monitor].append((now - started, colour))
        time.sleep(interval)
    return samples


def wait_for_playing(screen, loops, run, timeout):
    """Per monitor, the seconds from the start of `run` to the first sample in which it shows
    an item of its loop; and the largest gap between such a sample and the one before it."""
    firsts = [None] * len(loops)
    gaps = []
    last = time.monotonic()
    while None in firsts:
        patches = screen.patches()
        now = time.monotonic()
        for monitor, colour in enumerate(patches):
            if firsts[monitor] is None and frames.label(colour, loops[monitor]) is not None:
                firsts[monitor] = now - run.started
                gaps.append(now - last)
        last = now
        if now - run.started > timeout:
            raise RuntimeError(f"{run.variant.name} did not play on every monitor within "
                               f"{timeout} s (first items at {firsts})")
    return firsts, max(gaps)


class Round:
    """One variant in one round: a fresh device on the pairing screen, paired and left to
    cache its loop, then started again: the start of a paired device with cached content."""

    def __init__(self, variant, services, screen, args):
        self.variant = variant
        self.services = services
        self.screen = screen
        self.args = args
        self.loops = loop_colours(PLAYING_LOOPS)
        self.figures = {}

    def measure(self):
        home = tempfile.mkdtemp(prefix="tessaryn-bench-")
        try:
            self.unpaired(home)
            if self.variant.share_identity(home):
                with Run(self.variant, self.services, home=home):
                    wait_for_loops(self.screen, self.loops, 60)
                    time.sleep(2)
            self.paired_start(home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        return self.figures

    def unpaired(self, home):
        """Start to the first dark paint, PSS and idle CPU on the pairing screen; then the
        PIN is claimed and the loop plays once."""
        cleared, _ = wait_for_screen(self.screen, none_dark, 15, interval=0.05)
        if cleared is None:
            raise RuntimeError("the screen still shows a dark page from the last run")
        known = set(self.services.service.pending_pins())
        with Run(self.variant, self.services, home=home) as run:
            painted, gap = wait_for_screen(self.screen, all_dark, 30, started=run.started)
            time.sleep(max(0.0, self.args.settle - run.since_start()))
            pids = run.pids()
            self.figures.update({
                "start_s": painted,
                "resolution_ms": gap * 1000,
                "pss_mib": pss_kib(pids) / 1024,
                "processes": len(pids),
                "cpu_s_per_min": tree_cpu(run, self.args.idle_seconds),
            })
            service = self.services.service
            device_id = claim_new_pin(service, known, run)
            # The device's first content call: it has its token and keeps it.
            service.wait_for(lambda: service.content_requests(device_id), timeout=60,
                             what=f"{self.variant.name} to fetch its content")
            if self.variant.player != "chromium":
                wait_for_loops(self.screen, self.loops, 60)
                time.sleep(2)

    def paired_start(self, home):
        """Start to the first playing frame on both monitors, PSS while playing, then CPU and
        every crossfade over the playing window."""
        wait_until_cleared(self.screen, self.loops)
        with Run(self.variant, self.services, home=home) as run:
            firsts, gap = wait_for_playing(self.screen, self.loops, run, 60)
            time.sleep(max(0.0, self.args.play_settle - run.since_start()))
            pids = run.pids()
            self.figures.update({
                "playing_start_s": max(firsts),
                "playing_start_0_s": firsts[0],
                "playing_resolution_ms": gap * 1000,
                "playing_pss_mib": pss_kib(pids) / 1024,
                "playing_processes": len(pids),
            })
            window = self.args.minutes * 60 / self.args.rounds
            samples = []
            self.figures["playing_cpu_s_per_min"] = tree_cpu(
                run, window, lambda s: samples.extend(sample_patches(self.screen, s)))
        counted = frames.Crossfades()
        for monitor, monitor_samples in enumerate(samples):
            one = frames.crossfades(monitor_samples, self.loops[monitor], DARK)
            counted.add(one)
        self.figures.update({
            "transitions": counted.transitions,
            "cuts": counted.cuts,
            "black_frames": counted.black_frames,
            "flash_frames": counted.flash_frames,
            "glitches": counted.glitches,
            "samples_per_s": sum(len(m) for m in samples) / len(samples) / window,
        })
        for at, what, colour in counted.examples[:5]:
            print(f"  {self.variant.name}: {what} frame at {at:.3f} s: rgb{colour}",
                  file=sys.stderr)


def size_figures(binary, page_benchmark):
    with tempfile.TemporaryDirectory() as scratch:
        stripped = os.path.join(scratch, "tessaryn")
        subprocess.run(["strip", "-o", stripped, binary], check=True)
        stripped_bytes = os.path.getsize(stripped)
    dist_bytes = sum(os.path.getsize(os.path.join(folder, name))
                     for folder, _, names in os.walk(DIST) for name in names)
    out = subprocess.run(
        [page_benchmark, "--benchmark_filter=serve_one_page_load",
         "--benchmark_repetitions=5", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    per_request_us = [b["per_request"] * 1e6 for b in runs]
    return {
        "stripped_bytes": stripped_bytes,
        "embedded_bytes": int(runs[0]["embedded_bytes"]),
        "unpacked_table_bytes": int(runs[0]["unpacked_bytes"]),
        "dist_bytes": dist_bytes,
        "requests": int(runs[0]["requests"]),
        "per_request_us": per_request_us,
        "host_engine_kib": installed_kib(["libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"]),
        "chromium_kib": installed_kib(["chromium", "chromium-common"]),
    }


def installed_kib(packages):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Installed-Size}\\n", *packages],
                         capture_output=True, text=True).stdout
    return sum(int(v) for v in out.split() if v.isdigit())


def fmt(value, digits):
    return "—" if value is None else f"{value:.{digits}f}"


def cell(values, digits):
    low, mid = minimum_median(values)
    if low is None:
        return "—"
    return f"{fmt(low, digits)} / {fmt(mid, digits)}"


def ratio(host_values, chromium_values):
    _, host = minimum_median(host_values)
    _, chromium = minimum_median(chromium_values)
    if host is None or not chromium:
        return "—"
    return f"{host / chromium:.2f}"


def machine_lines():
    memory = ""
    with open("/proc/meminfo", encoding="ascii") as meminfo:
        for line in meminfo:
            if line.startswith("MemTotal:"):
                memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    model = ""
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    versions = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package} ${Version}\\n", "libwebkit2gtk-4.1-0", "chromium"],
        capture_output=True, text=True).stdout.split("\n")
    gpu = "none (no /dev/dri/renderD*)" if not any(
        n.startswith("renderD") for n in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri")
                                          else [])) else "render node present"
    return [
        f"- Date: {subprocess.run(['date'], capture_output=True, text=True).stdout.strip()}",
        f"- Machine: {platform.node()}, {os.cpu_count()} CPUs ({model}), {memory} memory, "
        f"GPU {gpu}",
        f"- Engines: {', '.join(v for v in versions if v)}",
    ]


def print_table(names, results, args):
    host, host_off, host_on, chromium, chromium_cpu = names
    window = args.minutes * 60 / args.rounds
    figures = [
        ("1. Start to first dark paint, both monitors (s)", "start_s", 3),
        ("1. Start to first playing frame, both monitors, paired with cached content (s)",
         "playing_start_s", 3),
        ("1. Start to first playing frame, monitor 0 alone (s)", "playing_start_0_s", 3),
        (f"2. PSS of the whole tree, {args.settle:g} s after start, pairing screen (MiB)",
         "pss_mib", 0),
        (f"2. PSS of the whole tree while both monitors play, {args.play_settle:g} s after "
         "start (MiB)", "playing_pss_mib", 0),
        ("4. Crossfade: transitions sampled per round (both monitors)", "transitions", 0),
        ("4. Crossfade: black frames per round", "black_frames", 0),
        ("4. Crossfade: first-frame flashes per round", "flash_frames", 0),
        (f"5. CPU, idle on the pairing screen (CPU s per min, over {args.idle_seconds:g} s)",
         "cpu_s_per_min", 2),
        (f"5. CPU while both monitors play (CPU s per min, over {window:g} s)",
         "playing_cpu_s_per_min", 2),
        ("   processes in the tree, pairing screen", "processes", 0),
        ("   processes in the tree, playing", "playing_processes", 0),
    ]
    print(f"Rounds: {args.rounds}, interleaved. Cells: minimum / median. "
          "Ratios compare medians.")
    print()
    print("| Figure | " + " | ".join(names) + " | host / chromium | host =1 / chromium "
          "--disable-gpu | host =0 / chromium |")
    print("|---" * (len(names) + 4) + "|")
    for title, key, digits in figures:
        columns = [cell([r.get(key) for r in results[n]], digits) for n in names]
        ratios = [ratio([r.get(key) for r in results[a]], [r.get(key) for r in results[b]])
                  for a, b in ((host, chromium), (host_off, chromium_cpu), (host_on, chromium))]
        print(f"| {title} | " + " | ".join(columns) + " | " + " | ".join(ratios) + " |")
    print()
    for key, what in (("resolution_ms", "dark paint"), ("playing_resolution_ms",
                                                         "first playing frame")):
        gaps = [r[key] for n in names for r in results[n] if key in r]
        if gaps:
            print(f"Figure 1's resolution, {what} (time between the last sample before it and "
                  f"the first after it): median {minimum_median(gaps)[1]:.1f} ms, "
                  f"largest {max(gaps):.1f} ms.")
    print()
    print(f"Figure 4 in total over {args.minutes:g} min of playing per variant "
          f"({window:g} s per round):")
    print()
    print("| Crossfade totals | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for title, key in (("transitions", "transitions"), ("black frames", "black_frames"),
                       ("first-frame flashes", "flash_frames"),
                       ("cuts without a fade frame", "cuts"),
                       ("an item interrupted and shown again", "glitches")):
        totals = [str(sum(r.get(key, 0) for r in results[n])) if results[n] else "—"
                  for n in names]
        print(f"| {title} | " + " | ".join(totals) + " |")
    rates = [r["samples_per_s"] for n in names for r in results[n] if "samples_per_s" in r]
    if rates:
        print()
        print(f"Samples per second and monitor: median {minimum_median(rates)[1]:.0f}, "
              f"lowest {min(rates):.0f}.")
    print()
    print("- 3. Memory growth per hour while playing: a separate command, bench/long-run.sh "
          "(60 min or more).")


def print_sizes(sizes):
    print()
    if sizes:
        per_request = cell(sizes["per_request_us"], 1)
        mib = 1024 * 1024
        print("| 6. Size | host | chromium | host / chromium |")
        print("|---|---|---|---|")
        print(f"| Program, stripped (MiB) | {sizes['stripped_bytes'] / mib:.2f} | — | — |")
        engine = sizes["host_engine_kib"] / 1024
        program = sizes["stripped_bytes"] / mib
        chromium_total = sizes["chromium_kib"] / 1024
        print(f"| Program + web engine installed (MiB; WebKitGTK + JavaScriptCore vs chromium "
              f"+ chromium-common) | {program + engine:.1f} | {chromium_total:.1f} | "
              f"{(program + engine) / chromium_total:.2f} |")
        print(f"| Embedded player, compressed / uncompressed player-web/dist (KiB) | "
              f"{sizes['embedded_bytes'] / 1024:.1f} / {sizes['dist_bytes'] / 1024:.1f} "
              f"({sizes['embedded_bytes'] / sizes['dist_bytes']:.2f}) | — | — |")
        print(f"| One page load from the table: {sizes['requests']} requests, per request "
              f"(µs, min / median of 5) | {per_request} | — | — |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tessaryn"))
    parser.add_argument("--page-benchmark",
                        default=os.path.join(ROOT, "build", "tests", "context",
                                             "page_server_benchmark"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds from start to the memory sample on the pairing screen")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="seconds of CPU measurement on the pairing screen")
    parser.add_argument("--play-settle", type=float, default=20.0,
                        help="seconds from the paired start to the memory sample while playing")
    parser.add_argument("--minutes", type=float, default=10.0,
                        help="minutes of playing per variant, split over the rounds, for the "
                             "crossfade count and the CPU while playing")
    parser.add_argument("--only", action="append", default=[],
                        help="run only the variants whose name contains this text")
    args = parser.parse_args()

    reason = can_launch()
    if reason:
        sys.exit(f"bench: {reason}")
    runs = variants(args.binary)
    names = [v.name for v in runs]
    chosen = [v for v in runs if not args.only or any(o in v.name for o in args.only)]
    results = {name: [] for name in names}
    for line in machine_lines():
        print(line)
    print()
    sys.stdout.flush()
    try:
        # The sampler must keep its pace while the players load every CPU.
        os.nice(-10)
    except OSError:
        pass
    screen = Screen()
    try:
        with Services() as services:
            services.service.set_content(None, playing_bundle(services.service))
            for round_index in range(args.rounds):
                # A different order each round, so no variant always follows the same one.
                shift = round_index % len(chosen)
                for variant in chosen[shift:] + chosen[:shift]:
                    started = time.monotonic()
                    figures = Round(variant, services, screen, args).measure()
                    results[variant.name].append(figures)
                    print(f"round {round_index + 1} {variant.name} "
                          f"({time.monotonic() - started:.0f} s): "
                          + ", ".join(f"{k} {fmt(v, 3)}" for k, v in figures.items()),
                          file=sys.stderr, flush=True)
    finally:
        screen.close()
    sizes = size_figures(args.binary, args.page_benchmark)
    print_table(names, results, args)
    print_sizes(sizes)


if __name__ == "__main__":
    main()
