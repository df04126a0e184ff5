#!/bin/sh
# Fails when a layer includes a header of a layer above it: the framework
# (src/vyxcbb) includes nothing outside src/vyxcbb, and src/common nothing of
# src/plugin or src/bootstrap. A lower layer reaches up only through
# interfaces that it owns.
src="${1:?usage: includes_look_down.sh SRC_DIR}"
for dir in vyxcbb common; do
  if [ ! -d "$src/$dir" ]; then
    echo "no folder $src/$dir"
    exit 2
  fi
done
# Every folder and file beside the framework, as the first part of an include path.
others=$(ls "$src" | grep -vx vyxcbb | sed 's/[.]/[.]/g' | paste -sd '|' -)
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
status=0
found=$(grep -rnE "$include((\.\./)*|src/)($others)(/|[\">])" "$src/vyxcbb")
if [ -n "$found" ]; then
  echo "includes that leave src/vyxcbb:"
  echo "$found"
  status=1
fi
found=$(grep -rnE "$include((\.\./)*|src/)(plugin|bootstrap)/" "$src/common")
if [ -n "$found" ]; then
  echo "includes that reach up from src/common:"
  echo "$found"
  status=1
fi
[ "$status" -eq 0 ] && echo "src/vyxcbb includes only itself; src/common nothing from src/plugin or src/bootstrap"
exit "$status"
