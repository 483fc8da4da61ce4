#!/bin/sh
# Set-up, build, and run the program. Without a display, the project's own virtual
# two-monitor display is started first and stopped when the program ends.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/tessaryn
fi
exec tests/support/with-test-display.sh build/tessaryn
