#!/bin/sh
# Set-up, a clean build with warnings as errors, and every test (native, integration, player).
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARYN_WERROR=ON
cmake --build build -j "$(nproc)"
cd build
ctest --output-on-failure -j 4
