#!/usr/bin/env bash
# Writes the seed corpus of the item value formatters' fuzz harness: one raw
# JSON value per file, of every kind the formatters read.
set -euo pipefail
out="$(dirname "$0")/../../fuzz/corpus/opditem"
mkdir -p "$out"
seed() { printf '%s' "$2" >"$out/$1"; }
seed bool 'true'
seed null 'null'
seed float '0.12345'
seed float_max '3.4e38'
seed huge '1e400'
seed minus_zero '-0'
seed int_blanks ' 1920 '
seed text '"255.255.255.0"'
seed days '[1, 2, 9, null]'
seed record '{"r":100,"G":0.5,"b":null,"x":[1]}'
seed dmx '[{"index":1,"byteCount":1,"min":0,"max":255,"function":"","argument":"","argType":0,"rangeSet":1}]'
seed lut '[{"fileName":"a","title":""},null]'
seed mapping '[{"id":"1","ambientBrightness":1e-45,"screenBrightnessRatio":0.5}]'
seed firmware '{"versionName":"out","fileNum":"7"}'
printf '"a\xff\\ud800"' >"$out/broken_utf8"
