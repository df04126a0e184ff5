#!/bin/sh
# Fails when the framework (src/vyxcbb) or src/common includes a header of the
# layers above it (src/plugin, src/bootstrap): those reach down through
# interfaces that the lower layer owns.
src="${1:?usage: includes_look_down.sh SRC_DIR}"
for dir in vyxcbb common; do
  if [ ! -d "$src/$dir" ]; then
    echo "no folder $src/$dir"
    exit 2
  fi
done
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]((\.\./)*|src/)(plugin|bootstrap)/' \
  "$src/vyxcbb" "$src/common")
if [ -n "$found" ]; then
  echo "includes that reach up from src/vyxcbb or src/common:"
  echo "$found"
  exit 1
fi
echo "src/vyxcbb and src/common include nothing from src/plugin or src/bootstrap"
