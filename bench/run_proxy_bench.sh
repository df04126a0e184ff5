#!/usr/bin/env bash
# Builds the proxy benchmark in Release and runs it: one simulated device
# answered directly, through our device proxy and through nginx's proxy_pass,
# all loaded by wrk in one run. Arguments go to the benchmark (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
[[ -x /usr/sbin/nginx ]] || missing+=(nginx)
[[ -x /usr/bin/wrk ]] || missing+=(wrk)
if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BENCH=ON -DPYLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target proxy_bench
"$build/bin/proxy_bench" "$@"
