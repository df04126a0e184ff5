#!/usr/bin/env bash
# Builds the vyx packet benchmark in Release and runs it: one packet (64 MiB
# firmware, 20 ".cfg" entries) written and read through our layers and
# through libzip, in one run. The argument is the number of rounds (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target packet_bench
"$build/bin/packet_bench" "$@"
