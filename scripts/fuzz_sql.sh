#!/usr/bin/env bash
# Builds the bridge client's frame/answer fuzz target with clang's libFuzzer in build-fuzz/ and
# runs it for the given number of seconds (default 60) on a copy of the seed corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DKJ_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build-fuzz" --target kj_sql_frame_fuzz
work="$here/build-fuzz/sql-frame-corpus"
mkdir -p "$work"
cp -n "$here"/pkg_sql_socket_connection/fuzz/corpus/* "$work"/
"$here/build-fuzz/pkg_sql_socket_connection/fuzz/kj_sql_frame_fuzz" -max_total_time="$seconds" -max_len=4096 "$work"
