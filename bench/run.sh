#!/bin/sh
# Benchmarks against a Chromium kiosk: builds the program and the page-server benchmark,
# then runs every short benchmark on a fresh two-monitor virtual display, against the
# end-to-end service double, and prints the table. Needs root (the host trusts the double's
# test authority in a private mount namespace). Options go to bench/bench.py (--rounds N,
# --idle-seconds S, --play-settle S, --minutes M of playing per variant, --only NAME).
# The numbers never fail anything: this is not a test.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tessaryn page_server_benchmark

exec tests/support/with-test-display.sh python3 -B bench/bench.py "$@"
