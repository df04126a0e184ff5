#!/usr/bin/env bash
# Builds the origin-point export benchmark in Release and runs it. BUILD_DIR
# chooses the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target opd_export_bench
exec "$build/bin/opd_export_bench" "$@"
