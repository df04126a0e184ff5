#!/usr/bin/env bash
# Builds the push fan-out benchmark in Release and runs it. Arguments go to
# the benchmark (--help lists them). BUILD_DIR chooses the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target push_bench
"$build/bin/push_bench" "$@"
