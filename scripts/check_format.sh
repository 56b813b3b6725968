#!/usr/bin/env bash
# Checks that C and C++ sources follow .clang-format (clang-format 14 of Debian 12).
#   scripts/check_format.sh            the files changed since the last commit that touched
#                                      .clang-format (all files on a tree formatted since)
#   scripts/check_format.sh --all      every tracked source file
#   scripts/check_format.sh --fix      rewrite the files instead of checking them
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
command -v clang-format >/dev/null || bash scripts/setup.sh --deps
mode=check; scope=changed
for a in "$@"; do
  case "$a" in
    --all) scope=all ;;
    --fix) mode=fix ;;
    *) echo "check_format: unknown option $a" >&2; exit 2 ;;
  esac
done
pattern='\.(c|cc|cpp|h|hpp)$'
if [ "$scope" = changed ] && base=$(git log -1 --format=%H -- .clang-format 2>/dev/null) && [ -n "$base" ]; then
  mapfile -t files < <({ git diff --name-only --diff-filter=ACMR "$base"; git ls-files --others --exclude-standard; } |
                       grep -E "$pattern" | sort -u)
else
  mapfile -t files < <(git ls-files | grep -E "$pattern")
fi
((${#files[@]})) || { echo "check_format: no source file to check"; exit 0; }
if [ "$mode" = fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
  echo "check_format: ${#files[@]} files follow .clang-format"
fi
