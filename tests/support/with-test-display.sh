#!/bin/sh
# Runs COMMAND on a fresh virtual two-monitor display (see test-display.sh) and stops the
# display afterwards; exits with the command's status. The command sees DISPLAY and, in
# TEST_DISPLAY_STATE, the directory that test-display.sh manages.
set -eu

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENT...]" >&2
  exit 2
fi

here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/tessaryn-display.XXXXXX")
child=""

finish() {
  status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  "$here/test-display.sh" stop "$state"
  rm -rf "$state"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

DISPLAY=$("$here/test-display.sh" start "$state")
export DISPLAY
export TEST_DISPLAY_STATE="$state"
unset WAYLAND_DISPLAY

# In the background so that a signal to this script reaches the trap at once.
"$@" &
child=$!
set +e
wait "$child"
status=$?
set -e
child=""
exit "$status"
