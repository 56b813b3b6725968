#!/bin/sh
# Builds the demo media database (schema and the week "2023 week 50") into the file given.
# An existing file is replaced only once the new one is complete.
set -eu
out=${1:?usage: make_demo_db.sh OUTPUT.sqlite}
here=$(cd "$(dirname "$0")" && pwd)
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
rm -f "$tmp"
cat "$here/schema.sql" "$here/seed_2023_week_50.sql" | sqlite3 -bail "$tmp"
mv "$tmp" "$out"
trap - EXIT
