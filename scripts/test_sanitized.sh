#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# the tests there. LeakSanitizer ignores only the leaks of scripts/lsan.supp (system libraries'
# own caches); a leak of ours fails the test that shows it.
#   scripts/test_sanitized.sh            everything
#   scripts/test_sanitized.sh --native   the native engine and the parsers only (what CI runs:
#                                        the PDF engine with its corpus sweep, fonts and textflows,
#                                        option lists, pCOS, expressions, token files, bridge frames and answers)
#   scripts/test_sanitized.sh [--native] -- [ctest arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
targets=()
only=()
if [ "${1:-}" = "--native" ]; then
  # The tests of targets not built here are registered as placeholders; the window's test and
  # the XHTML seeds and the fault soak (the generator and the program are not built here) are skipped too.
  only=(-LE 'ui|soak' -E '_NOT_BUILT$|^xhtml_fuzz_corpus$')
  targets=(pdfengine_options_test pdfengine_capi_test pdfengine_shapes_test pdfengine_images_test
           pdfengine_text_test pdfengine_fonts_test pdfengine_textflow_test pdfengine_textflow_options_test
           pdfengine_layers_test pdfengine_blocks_test pdfengine_pdfx_test pdfengine_colour_test
           pdfengine_annotations_test pdfengine_templates_test
           pdfengine_corpus_test pdfengine_flavours_test kj_pdfengine_fuzz_replay kj_core_tests
           kj_sql_tests kj_sql_frame_fuzz kj_expression_tests kj_expression_fuzz_replay
           kj_pdflib_tokens_tests kj_pdflib_enums_tests kj_token_file_fuzz_replay kj_pdfengine_import_fuzz
           kj_pdfengine_image_fuzz)
  shift
fi
[ "${1:-}" = "--" ] && shift
bash scripts/setup.sh --deps
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
fi
# Benchmarks are not built here. Warnings stay warnings: with the sanitizers GCC 12 reports
# uninitialised values inside the standard library's own regex code that are not there.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKJ_SANITIZE=ON \
  -DKJ_WERROR=OFF -DKJ_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
if ((${#targets[@]})); then
  cmake --build build-asan -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build build-asan -j"$(nproc)"
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
# Only the tests of the targets built are known to CTest (each executable lists its own).
ctest --output-on-failure -j"$(nproc)" --timeout 900 "${only[@]}" "$@"
