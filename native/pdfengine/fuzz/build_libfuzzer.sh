#!/bin/sh
# (C++17: clang 14 with the C++20 library headers of GCC 12 cannot compile qpdf's headers.)
# Builds the parser fuzz target with clang's libFuzzer and runs it for a while:
#   native/pdfengine/fuzz/build_libfuzzer.sh [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${TMPDIR:-/tmp}/kj_pdfengine_fuzz
mkdir -p "$out/corpus"
cp "$here"/seeds/* "$out/corpus/"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -DPOINTERHOLDER_TRANSITION=4 \
  -I"$here/../include" "$here/fuzz_parsers.cpp" "$here/../src/options.cpp" "$here/../src/pcos.cpp" \
  -lqpdf -o "$out/fuzz_parsers"
"$out/fuzz_parsers" -max_total_time="${1:-60}" "$out/corpus"
