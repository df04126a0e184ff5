#!/usr/bin/env bash
# Builds the packet library benchmark in Release and runs it: AddVyxInfo of
# 1,000 records against a bare prepared INSERT, and the peak memory of a
# 200 MiB packet's import. The argument is the number of rounds (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target library_bench
"$build/bin/library_bench" "$@"
