#!/usr/bin/env bash
# Builds the hostile benchmark and the program in Release and runs them in a
# network namespace of their own (only loopback: the program listens on every
# address). Needs root for the namespace. The program takes each hostile
# case one after another; the table gives each peak memory beside its bound.
# BUILD_DIR chooses the build folder, JOBS the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target hostile_bench pylora -- -j"${JOBS:-2}"
exec unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$build/bin/hostile_bench" "$@"
