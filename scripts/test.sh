#!/bin/sh
# Set-up, a clean build with warnings as errors, and every test (native, integration, player).
# The tests run with a temporary folder of their own; files they leave there, or new untracked
# files in the checkout, fail the run.
set -eu
cd "$(dirname "$0")/.."
. scripts/common.sh

untracked() {
  git status --porcelain --untracked-files=all 2>/dev/null | sed -n 's/^?? //p' | sort
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaryn-tests.XXXXXX")
trap 'rm -rf "$work"' EXIT
untracked >"$work/untracked-before"

scripts/install-deps.sh
use_current_node

heading "npm: the player's packages"
install_player_packages

heading "Build (clean, warnings as errors)"
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARYN_WERROR=ON
cmake --build build -j "$(nproc)"

heading "Tests (ctest; the integration tests run on their own virtual displays)"
mkdir "$work/tmp"
status=0
(cd build && TMPDIR="$work/tmp" ctest --output-on-failure -j 4) || status=$?

untracked | comm -13 "$work/untracked-before" - >"$work/left"
find "$work/tmp" -mindepth 1 -maxdepth 1 >>"$work/left"
if [ -s "$work/left" ]; then
  echo "The tests left files behind (in the checkout, or in their temporary folder):" >&2
  sed 's/^/  /' "$work/left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
