#!/usr/bin/env python3
"""Benchmark, not a test: the median time of one `desktopHost.core.invoke('get_monitors')`
round trip in a real player page, measured inside the page over batches of calls.

    TESSARYN_BINARY=build/tessaryn python3 tests/integration/shell/invoke_round_trip_benchmark.py
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from host import Host, TestDisplay  # noqa: E402
import inspector  # noqa: E402

BATCHES = 50
BATCH = 20

# The page's clock is coarse (about 1 ms), so each sample is a batch of sequential calls.
MEASURE = f"""(async function () {{
  const samples = [];
  for (let b = 0; b < {BATCHES}; b++) {{
    const start = performance.now();
    for (let i = 0; i < {BATCH}; i++) {{ await desktopHost.core.invoke('get_monitors'); }}
    samples.push((performance.now() - start) / {BATCH});
  }}
  samples.sort((a, b) => a - b);
  return {{median: samples[samples.length >> 1], p90: samples[Math.floor(samples.length * 0.9)]}};
}})()"""


def main():
    with TestDisplay() as display, Host(display) as host:
        host.wait_for_windows(2)
        pages = inspector.wait_for_pages(host.inspector_port, 2)
        page = inspector.Page(host.inspector_port, pages[0][0])
        result = page.evaluate(MEASURE, timeout=120)
        page.close()
    if not result["ok"]:
        sys.exit(f"benchmark failed: {result}")
    print(f"invoke round trip, {BATCHES} batches of {BATCH} calls: median {result['value']['median']:.3f} ms, "
          f"90th percentile {result['value']['p90']:.3f} ms")


if __name__ == "__main__":
    main()
