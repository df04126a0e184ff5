#!/usr/bin/env bash
# Cost of a clean build of the test tree as scripts/test configures it (Debug,
# AddressSanitizer and UndefinedBehaviorSanitizer, tests on): CPU time (user +
# system) of the whole build, and per compiled unit its wall time, CPU time
# and peak memory. Every unit really compiles: ccache is disabled and only
# hands each compile to the timing prefix.
#
#   bench/run_build_cost.sh [revision[:compiler]...]
#
# Without a revision the working tree is measured; each revision given is
# checked out into a worktree of its own and measured in turn, and the first
# revision's build is the base the others' CPU time is compared with. A
# compiler named after a revision builds that one (main:clang++ as scripts/test
# builds, main:g++ as the server builds); without one, the default compiler does.
# TOGETHER=1 builds the revisions at the same time, so that on a shared
# machine they see the same load. JOBS (default 3) parallel compiles per build; OUT (default build/cost) holds the
# build folders, units-<name>.log ("<wall s> <user s> <sys s> <max RSS KB>
# <object>") and total-<name>.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
jobs="${JOBS:-3}"
out="$(realpath -m "${OUT:-build/cost}")"
mkdir -p "$out"

# Logs one compile: wall, user and system seconds, peak memory, object.
cat >"$out/timecc.sh" <<'EOF'
#!/bin/bash
out=""; prev=""
for a in "$@"; do [[ "$prev" == "-o" ]] && out="$a"; prev="$a"; done
exec /usr/bin/time -f "%e %U %S %M $out" -a -o "$UNITLOG" "$@"
EOF
chmod +x "$out/timecc.sh"

# measure NAME SOURCE_DIR [COMPILER]
measure() {
  local name="$1" src="$2" build="$out/build-$1" cxx="${3:-}"
  local compilers=()
  case "$cxx" in
    clang++) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    g++) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  esac
  local log="$out/units-$name.log" total="$out/total-$name.txt"
  rm -rf "$build"
  : >"$log"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPYLORA_SANITIZE=ON -DPYLORA_TESTS=ON \
    "${compilers[@]}" >/dev/null
  CCACHE_DISABLE=1 CCACHE_PREFIX="$out/timecc.sh" UNITLOG="$log" \
    /usr/bin/time -f "TOTAL %e wall %U user %S sys" -o "$total" \
    cmake --build "$build" -j "$jobs" >"$out/build-$name.log"
}

# report NAME
report() {
  local name="$1"
  echo "== $name: $(cat "$out/total-$name.txt")"
  awk '{cpu = $2 + $3; sum += cpu; n++; if (cpu > 15) slow++; if ($4 > 800 * 1024) big++}
       END {printf "%d units, %.0f CPU s in the compiler; over 15 CPU s: %d, over 800 MB: %d\n", n, sum, slow, big}' \
    "$out/units-$name.log"
  echo "slowest ten units (CPU s, peak MB):"
  awk '{printf "%8.1f %6.0f  %s\n", $2 + $3, $4 / 1024, $5}' "$out/units-$name.log" | sort -rn | head -10
}

cpu() { awk '{print $4 + $6}' "$out/total-$1.txt"; }

names=()
if [[ $# -eq 0 ]]; then
  measure worktree "$repo"
  names=(worktree)
else
  git worktree prune
  declare -A cxx_of
  for arg in "$@"; do
    rev="${arg%%:*}"
    name="$(git rev-parse --short "$rev")"
    [[ "$arg" == *:* ]] && name="$name-${arg#*:}" && cxx_of[$name]="${arg#*:}"
    rm -rf "$out/src-$name"
    git worktree add --detach "$out/src-$name" "$rev" >/dev/null
    names+=("$name")
  done
  pids=()
  for name in "${names[@]}"; do
    if [[ "${TOGETHER:-0}" == 1 ]]; then
      measure "$name" "$out/src-$name" "${cxx_of[$name]:-}" &
      pids+=($!)
    else
      measure "$name" "$out/src-$name" "${cxx_of[$name]:-}"
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  for name in "${names[@]}"; do git worktree remove --force "$out/src-$name"; done
fi

for name in "${names[@]}"; do report "$name"; done
if [[ ${#names[@]} -gt 1 ]]; then
  base="${names[0]}"
  for name in "${names[@]:1}"; do
    awk -v a="$(cpu "$base")" -v b="$(cpu "$name")" -v n="$name" -v m="$base" \
      'BEGIN {printf "CPU time of %s against %s: %.2f\n", n, m, b / a}'
  done
fi
