#!/usr/bin/env bash
# Builds the pack hostile benchmark in Release and runs it: the pack route
# under hostile devices, local files and bodies, each peak memory beside its
# bound.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target pack_hostile_bench
"$build/bin/pack_hostile_bench" "$@"
