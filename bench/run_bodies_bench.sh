#!/usr/bin/env bash
# Builds the bodies benchmark in Release and runs it: the server's peak
# resident memory while 8 clients send 99 MiB bodies at once to a route that
# reads them whole, and while one device sends 14 MiB reports whose handling
# is held; each with the server's bounds and without. BUILD_DIR chooses the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target bodies_bench -- -j"${JOBS:-2}"
"$build/bin/bodies_bench" "$@"
