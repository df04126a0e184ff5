#!/usr/bin/env bash
# Builds the pack fetch benchmark in Release and runs it: a split of four
# 32 MiB packets fetched from simulated devices through the cabinet packet
# handler, beside the same split of local files, with their peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target pack_fetch_bench
"$build/bin/pack_fetch_bench" "$@"
