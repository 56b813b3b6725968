#!/usr/bin/env bash
# The card preflight's reading of boxes beside pdfinfo -box on the same cards (the demo's 24,
# or the PDFs below a folder given): milliseconds per card, median of 3 runs, interleaved.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
cmake --build "$build" --target kj_preflight_cards kjrunner >/dev/null
cards=${1:-}
if [ -z "$cards" ]; then
  demo=$(mktemp -d)
  trap 'rm -rf "$demo"' EXIT
  "$build/app/kjrunner" demo "$demo/kj-demo" >/dev/null
  cards="$demo/kj-demo/volume"
fi
export PKG_PDFLIB="$build/app/data/kestrel_assets/packages/pkg_pdflib"
mapfile -d '' files < <(find "$cards" -name '*.pdf' -print0)
ours=() theirs=()
for run in 1 2 3; do
  ours+=("$("$build/bench/kj_preflight_cards" "$cards" | sed 's/.*, \([0-9.]*\) ms per card/\1/')")
  start=$(date +%s%N)
  for f in "${files[@]}"; do pdfinfo -box "$f" >/dev/null; done
  end=$(date +%s%N)
  theirs+=("$(awk -v ns="$((end - start))" -v n="${#files[@]}" 'BEGIN { print ns / 1e6 / n }')")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
o=$(median "${ours[@]}") t=$(median "${theirs[@]}")
awk -v n="${#files[@]}" -v o="$o" -v t="$t" \
  'BEGIN { printf "%d cards: preflight %.1f ms per card, pdfinfo -box %.1f ms per card, ratio %.2f\n", n, o, t, o / t }'
