#!/bin/sh
# make_second_db.sh FOLDER FIXTURE_TOOL PLAN: a fresh FOLDER holding the
# delivered database of the self-check program under its GBK file name.
set -eu
rm -rf "$1"
mkdir -p "$1"
exec "$2" "$3" "$1/$(printf '\310\253\306\301\317\265\312\375')_20250303180421.db"
