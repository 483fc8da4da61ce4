#!/usr/bin/env python3
"""Memory over time, not a test: the host and the Chromium kiosk run side by side, each on
its own two-monitor virtual display, for --minutes (60 or more for the figure); the PSS of
each whole process tree is sampled every minute, and the growth per hour is fitted by least
squares over the samples after the first 10 minutes."""

import argparse
import os
import sys
import time

from benchlib import (ROOT, PlayerFiles, Run, chromium_variant, growth_per_hour,
                      host_variant, pss_kib)
from host import TestDisplay

from bench import PLAYING_NOT_READY


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tessaryn"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between samples")
    args = parser.parse_args()

    players = [host_variant("host", args.binary, None), chromium_variant("chromium")]
    print(f"Scenario: the dark page (playing: {PLAYING_NOT_READY}).", flush=True)
    samples = {v.name: [] for v in players}
    with TestDisplay() as first, TestDisplay() as second, PlayerFiles() as files, \
            Run(players[0], files, first.name) as host, \
            Run(players[1], files, second.name) as chromium:
        runs = {"host": host, "chromium": chromium}
        started = time.monotonic()
        minute = 0.0
        while minute <= args.minutes:
            time.sleep(max(0.0, started + minute * 60 - time.monotonic()))
            line = [f"minute {minute:5.1f}"]
            for name, run in runs.items():
                alive = [p for p in run.processes if p.poll() is None]
                if not alive:
                    sys.exit(f"{name} ended early")
                mib = pss_kib(run.pids()) / 1024
                samples[name].append((minute, mib))
                line.append(f"{name} {mib:.1f} MiB")
            print(", ".join(line), flush=True)
            minute += args.interval / 60

    print()
    print("| 3. Memory over time | host | chromium | host / chromium |")
    print("|---|---|---|---|")
    growth = {name: growth_per_hour(values) for name, values in samples.items()}
    last = {name: values[-1][1] for name, values in samples.items()}
    ratio = (f"{last['host'] / last['chromium']:.2f}" if last["chromium"] else "—")
    print(f"| PSS at the end (MiB) | {last['host']:.1f} | {last['chromium']:.1f} | {ratio} |")
    cells = [("—" if growth[n] is None else f"{growth[n]:+.1f}") for n in ("host", "chromium")]
    print(f"| Growth per hour after minute 10 (MiB/h) | {cells[0]} | {cells[1]} | — |")


if __name__ == "__main__":
    main()
