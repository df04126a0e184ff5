#!/usr/bin/env bash
# Builds the discovery burst benchmark and the program in Release and runs
# them in a network namespace of their own (only loopback, so the group
# membership and every datagram stay on this host). Needs root for the
# namespace. Arguments go to the benchmark (--help lists them): by default
# 2000 devices with projects, 1900 of them leaving, then the online phase at
# 500 and 4000 devices for the CPU per device. BUILD_DIR chooses the build
# folder, JOBS the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target discovery_bench pylora ${JOBS:+-j "$JOBS"}
exec unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$build/bin/discovery_bench" "$@"
