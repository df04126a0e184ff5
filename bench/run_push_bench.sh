#!/usr/bin/env bash
# Builds the push benchmark, the C broadcaster it measures against and the
# program in Release, and runs them in a network namespace of their own (only
# loopback, so the program's own port and announcements stay there). Needs
# root for the namespace. Arguments go to the benchmark (--help lists them).
# BUILD_DIR chooses the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target push_bench push_reference pylora
exec unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$build/bin/push_bench" "$@"
