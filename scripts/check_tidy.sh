#!/usr/bin/env bash
# Runs the checks of .clang-tidy (clang-tidy 14 of Debian 12) over the C++ sources of app/,
# bench/ and pkg_*, with the flags of build/compile_commands.json (configure the build first).
#   scripts/check_tidy.sh            the sources changed since the last commit that touched
#                                    .clang-tidy, and the untracked ones
#   scripts/check_tidy.sh --all      every covered source (a few minutes)
#   scripts/check_tidy.sh FILE...    the files given
# The native engine is not covered yet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
db=build/compile_commands.json
[ -f "$db" ] || { echo "check_tidy: $db missing: run scripts/setup.sh first" >&2; exit 2; }
command -v clang-tidy >/dev/null || { echo "check_tidy: clang-tidy missing (scripts/packages.txt)" >&2; exit 2; }

# clang 14 cannot parse these: std::source_location (no __builtin_source_location before clang 15),
# lambdas that capture structured bindings, and qpdf's headers (a vector of its JSON class while
# that is incomplete).
skip='^(pkg_core/src/tracer\.cpp|pkg_core/tests/tracer_test\.cpp|pkg_pdflib/src/pdflib/pdflib_wrapper\.cpp|'
skip+='pkg_pdflib/src/plop/plop_wrapper\.cpp|bench/log_bench\.cpp|'
skip+='pkg_pdflib/src/generator/variables/scriptable_variable\.cpp|'
skip+='app/tests/impose_test\.cpp|app/workflow/demo\.cpp|app/workflow/press_preflight\.cpp|bench/qpdf_stack\.cpp)$'
covered='^(app|bench|pkg_[a-z_]+)/.*\.cpp$'

compiled=$(python3 -c 'import json,os,sys; root=sys.argv[1]
for e in json.load(open(sys.argv[2])): print(os.path.relpath(e["file"], root))' "$here" "$db" | sort -u)
if [ "${1:-}" = --all ]; then
  candidates=$compiled
elif (($#)); then
  candidates=$(printf '%s\n' "$@")
elif base=$(git log -1 --format=%H -- .clang-tidy 2>/dev/null) && [ -n "$base" ]; then
  candidates=$({ git diff --name-only --diff-filter=ACMR "$base"; git ls-files --others --exclude-standard; } | sort -u)
else
  candidates=$compiled
fi
mapfile -t files < <(comm -12 <(printf '%s\n' "$candidates" | sort -u) <(printf '%s\n' "$compiled") |
                     grep -E "$covered" | grep -vE "$skip" || true)
((${#files[@]})) || { echo "check_tidy: no source to check"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export out
# One report per file, so that a finding names the source it came from.
printf '%s\n' "${files[@]}" | xargs -P "${KJ_TIDY_JOBS:-4}" -I{} sh -c \
  'clang-tidy -p build --quiet "$1" >"$out/$(echo "$1" | tr / _).log" 2>/dev/null || echo "$1" >>"$out/failed"' _ {}
if [ -s "$out/failed" ]; then
  while read -r f; do
    echo "== $f" >&2
    grep -E '(error|warning):' "$out/$(echo "$f" | tr / _).log" | sort -u >&2
  done < <(sort "$out/failed")
  echo "check_tidy: findings in $(wc -l <"$out/failed") of ${#files[@]} files" >&2
  exit 1
fi
echo "check_tidy: ${#files[@]} files pass .clang-tidy"
