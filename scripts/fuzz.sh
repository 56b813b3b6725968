#!/usr/bin/env bash
# Fuzzes the parsers for a given time each and keeps what they find.
#   scripts/fuzz.sh SECONDS [TARGET...]
# Targets (default: all):
#   options      engine option lists and pCOS paths        (libFuzzer, clang)
#   expressions  the generator's expressions               (libFuzzer, clang)
#   frames       bridge frames and answers                 (libFuzzer, clang)
#   tokens       token files as `kjrunner play` reads them  (libFuzzer, clang)
#   import       PDF import and placement through the engine's C interface  (random mutations
#   xhtml        the XHTML conversion of text tokens                         in the sanitizer build)
#   images       the image readers (BMP, JPEG 2000, JBIG2, JPEG, PNG)       (likewise)
# libFuzzer cannot instrument the engine and the generator: clang 14 cannot compile their qpdf
# headers as C++20, so those two run seeds and random mutations of them in the GCC build.
# Work folders are in build-fuzz/<target>/: the growing corpus and crash-*/timeout-*/leak-*
# files. A finding is fixed, then its input goes into the target's seed folder (listed below),
# which CTest replays on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(options expressions frames tokens import xhtml images)
out=$here/build-fuzz
mkdir -p "$out"
flags=(-g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

build() {  # name std sources... (compiled with clang, libFuzzer's main)
  local name=$1 std=$2
  shift 2
  echo "fuzz: building $name" >&2
  clang++ -std="$std" "${flags[@]}" -DPOINTERHOLDER_TRANSITION=4 "$@" -o "$out/$name/fuzzer"
}

run_libfuzzer() {  # name seeds [extra libFuzzer arguments]
  local name=$1 seeds=$2
  shift 2
  mkdir -p "$out/$name/corpus"
  echo "fuzz: $name for $seconds s" >&2
  "$out/$name/fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$name/" -print_final_stats=1 "$@" "$out/$name/corpus" "$seeds"
}

run_mutations() {  # name binary-in-build-asan seeds: the GCC sanitizer build and random mutations
  local name=$1 binary=$2 seeds=$3
  [ -f build-asan/build.ninja ] || bash scripts/test_sanitized.sh --native -- -R '^$' >&2
  cmake --build build-asan --target "$(basename "$binary")" >&2
  echo "fuzz: $name for $seconds s" >&2
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-asan/$binary" -max_total_time="$seconds" -last="$out/$name/last-input" "$seeds" \
    || { echo "fuzz: $name found something; its input is $out/$name/last-input" >&2; exit 1; }
}

for target in "${targets[@]}"; do
  mkdir -p "$out/$target"
  case $target in
    options)
      # C++17: clang 14 with GCC 12's C++20 headers cannot compile qpdf's headers.
      build options c++17 -Inative/pdfengine/include native/pdfengine/fuzz/fuzz_parsers.cpp \
        native/pdfengine/src/options.cpp native/pdfengine/src/pcos_path.cpp
      run_libfuzzer options native/pdfengine/fuzz/seeds ;;
    expressions)
      build expressions c++20 -Ipkg_pdflib/src pkg_pdflib/fuzz/expression_fuzz.cpp \
        pkg_pdflib/src/generator/variables/expression.cpp
      run_libfuzzer expressions pkg_pdflib/fuzz/expression_corpus -dict=pkg_pdflib/fuzz/expression.dict ;;
    frames)
      build frames c++20 -Ipkg_sql_socket_connection/include -Ipkg_core/include \
        pkg_sql_socket_connection/fuzz/frame_fuzz.cpp pkg_sql_socket_connection/src/frame.cpp \
        pkg_sql_socket_connection/src/sql_result.cpp
      run_libfuzzer frames pkg_sql_socket_connection/fuzz/corpus -max_len=4096 ;;
    tokens)
      build tokens c++20 -Ipkg_pdflib_tokens/include -Ipkg_pdflib_interfaces/include \
        -Ipkg_pdflib_enums/include pkg_pdflib_tokens/fuzz/token_file_fuzz.cpp pkg_pdflib_tokens/src/*.cpp \
        pkg_pdflib_interfaces/src/*.cpp pkg_pdflib_enums/src/*.cpp
      run_libfuzzer tokens pkg_pdflib_tokens/fuzz/corpus ;;
    import)
      run_mutations import native/pdfengine/tests/kj_pdfengine_import_fuzz testdata/corpus/pdf ;;
    xhtml)
      run_mutations xhtml pkg_pdflib/kj_xhtml_fuzz pkg_pdflib/fuzz/xhtml_corpus ;;
    images)
      run_mutations images native/pdfengine/tests/kj_pdfengine_image_fuzz native/pdfengine/fuzz/image_seeds ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
done
