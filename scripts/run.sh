#!/bin/sh
# Set-up, build, and run the program. Without a display, the project's own virtual
# two-monitor display is started first and stopped when the program ends.
set -eu
cd "$(dirname "$0")/.."
. scripts/common.sh

scripts/install-deps.sh
use_current_node

heading "npm: the player's packages"
install_player_packages

heading "Build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  heading "Running build/tessaryn"
  exec build/tessaryn
fi
heading "Running build/tessaryn on a virtual display"
# shellcheck disable=SC2016
exec tests/support/with-test-display.sh sh -c '
  echo "Started the virtual display $DISPLAY: two monitors, 1920x1080 and 1280x720 to its right."
  echo "Other programs reach it with DISPLAY=$DISPLAY."
  echo "Ctrl+C ends the program and stops the display."
  exec build/tessaryn'
