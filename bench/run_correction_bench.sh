#!/usr/bin/env bash
# Builds the coefficient benchmarks in Release and runs them. Arguments go to
# the upload benchmark (--help lists them). BUILD_DIR chooses the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target upload_bench download_bench
"$build/bin/upload_bench" "$@"
"$build/bin/download_bench"
