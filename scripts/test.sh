#!/bin/sh
# Set-up, a clean build with warnings as errors, and every test (native, integration, player).
set -eu
cd "$(dirname "$0")/.."
. scripts/common.sh

scripts/install-deps.sh
use_current_node

heading "npm: the player's packages"
install_player_packages

heading "Build (clean, warnings as errors)"
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARYN_WERROR=ON
cmake --build build -j "$(nproc)"

heading "Tests (ctest; the integration tests run on their own virtual displays)"
cd build
ctest --output-on-failure -j 4
