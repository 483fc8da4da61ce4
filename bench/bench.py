#!/usr/bin/env python3
"""Benchmarks, not tests: the host against Debian's Chromium in kiosk mode, both showing the
same built player files on the project's two-monitor test display. Prints a Markdown table
of minimum and median per figure and the ratios host / Chromium. Run it through
bench/run.sh, which builds what it needs and provides the display."""

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
import time

from benchlib import (CLOCK_TICKS, DIST, ROOT, PlayerFiles, Run, Screen, all_dark,
                      chromium_variant, cpu_ticks, host_variant, minimum_median, none_dark,
                      pss_kib, wait_for_screen)

# What the figures of a playing screen wait for; see the report's notes.
PLAYING_NOT_READY = ("not measured yet: the player has no playing screen in this tree and the "
                     "end-to-end service double (tests/e2e) that pairs a device with cached "
                     "content is not there yet")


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


def measure_dark_page(variant, files, screen, settle, idle_seconds):
    """Start to first dark paint on both monitors, PSS at `settle` s, CPU over the next
    `idle_seconds` s."""
    cleared, _ = wait_for_screen(screen, none_dark, 15, interval=0.05)
    if cleared is None:
        raise RuntimeError("the screen still shows a dark page from the last run")
    with Run(variant, files) as run:
        painted, gap = wait_for_screen(screen, all_dark, 30, started=run.started)
        time.sleep(max(0.0, settle - run.since_start()))
        pids = run.pids()
        pss = pss_kib(pids)
        before = cpu_ticks(pids)
        time.sleep(idle_seconds)
        after = cpu_ticks(run.pids())
        used = sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS
        return {
            "start_s": painted,
            "resolution_ms": gap * 1000,
            "pss_mib": pss / 1024,
            "processes": len(pids),
            "cpu_s_per_min": used * 60 / idle_seconds,
        }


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


def print_table(names, results, rounds, idle_seconds, sizes):
    host, host_off, host_on, chromium, chromium_cpu = names
    figures = [
        ("1. Start to first dark paint, both monitors (s)", "start_s", 3),
        ("2. PSS of the whole tree, 10 s after start, dark page (MiB)", "pss_mib", 0),
        (f"5. CPU, idle on the dark page (CPU s per min, over {idle_seconds:g} s)",
         "cpu_s_per_min", 2),
        ("   processes in the tree", "processes", 0),
    ]
    print(f"Rounds: {rounds}, interleaved. Cells: minimum / median. Ratios compare medians.")
    print()
    print("| Figure | " + " | ".join(names) + " | host / chromium | host =1 / chromium "
          "--disable-gpu | host =0 / chromium |")
    print("|---" * (len(names) + 4) + "|")
    for title, key, digits in figures:
        columns = [cell([r[key] for r in results[n]], digits) for n in names]
        ratios = [ratio([r[key] for r in results[a]], [r[key] for r in results[b]])
                  for a, b in ((host, chromium), (host_off, chromium_cpu), (host_on, chromium))]
        print(f"| {title} | " + " | ".join(columns) + " | " + " | ".join(ratios) + " |")
    gaps = [r["resolution_ms"] for n in names for r in results[n]]
    if gaps:
        print()
        print(f"Figure 1's resolution (time between the last sample before the dark paint and "
              f"the first after it): median {minimum_median(gaps)[1]:.1f} ms, "
              f"largest {max(gaps):.1f} ms.")
    print()
    for title in ("1. Start to first playing frame, both monitors",
                  "2. PSS while both monitors play", "3. Memory growth per hour (long run)",
                  "4. Crossfade: black frames and first-frame flashes",
                  "5. CPU while playing"):
        note = PLAYING_NOT_READY
        if title.startswith("3."):
            note = "a separate command, bench/long-run.sh (60 min or more); " + note
        print(f"- {title}: {note}.")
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
                        help="seconds from start to the memory sample")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="seconds of CPU measurement after the memory sample")
    parser.add_argument("--only", action="append", default=[],
                        help="run only the variants whose name contains this text")
    args = parser.parse_args()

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
        with PlayerFiles() as files:
            for round_index in range(args.rounds):
                # A different order each round, so no variant always follows the same one.
                shift = round_index % len(chosen)
                for variant in chosen[shift:] + chosen[:shift]:
                    figures = measure_dark_page(variant, files, screen, args.settle,
                                                args.idle_seconds)
                    results[variant.name].append(figures)
                    print(f"round {round_index + 1} {variant.name}: "
                          + ", ".join(f"{k} {fmt(v, 3)}" for k, v in figures.items()),
                          file=sys.stderr, flush=True)
    finally:
        screen.close()
    sizes = size_figures(args.binary, args.page_benchmark)
    print_table(names, results, args.rounds, args.idle_seconds, sizes)


if __name__ == "__main__":
    main()
