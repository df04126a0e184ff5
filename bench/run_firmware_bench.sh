#!/usr/bin/env bash
# Builds the firmware download benchmark in Release and runs it: a device's
# 1 GiB image through the server and straight from the device, in one run.
# Arguments go to the benchmark (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target firmware_bench
"$build/bin/firmware_bench" "$@"
