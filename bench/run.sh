#!/bin/sh
# Benchmarks against a Chromium kiosk: builds the program and the page-server benchmark,
# then runs every short benchmark on a fresh two-monitor virtual display and prints the
# table. Options go to bench/bench.py (--rounds N, --idle-seconds S, --only NAME).
# The numbers never fail anything: this is not a test.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tessaryn page_server_benchmark

exec tests/support/with-test-display.sh python3 -B bench/bench.py "$@"
