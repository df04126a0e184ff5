#!/usr/bin/env bash
# Builds the package download benchmark in Release and runs it: a 1 GiB
# package from a loopback host through the update check and with libcurl
# alone, in one run. Arguments go to the benchmark (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target package_download_bench
"$build/bin/package_download_bench" "$@"
