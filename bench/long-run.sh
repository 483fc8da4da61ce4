#!/bin/sh
# Memory over time: the host and the Chromium kiosk side by side, each on its own virtual
# two-monitor display, paired with the end-to-end service double and playing a loop of
# pictures, three videos, an HLS stream and a menu board, for 60 minutes or more (--minutes N);
# every minute the memory of each kind of process, and the growth per hour fitted after the
# first 10 minutes. Options go to bench/long_run.py (--no-chromium, --host NAME=BINARY,
# --reload-at MINUTE). Needs root. Not part of CI.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tessaryn

exec python3 -B bench/long_run.py "$@"
