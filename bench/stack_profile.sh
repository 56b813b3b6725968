#!/usr/bin/env bash
# Where `kjrunner play` of a stack spends its time: perf samples with call stacks, summed per phase
# of the stack path (share of all samples; a sample counts for every phase on its stack).
#   bench/stack_profile.sh [BUILD_DIR] [PAGES] [plain|linear]
# Needs perf (Debian package linux-perf). The three cards are those of bench/stack_compare.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
pages=${2:-10000}
mode=${3:-plain}
corpus=${KJ_CORPUS_DIR:-$here/../testdata/corpus}
command -v perf >/dev/null || { echo "perf is needed (Debian package linux-perf)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME/Documents" "$HOME/Downloads/cards" "$HOME/.fonts"
i=1
for card in pdfjs__tracemonkey.pdf pdfjs__cmykjpeg.pdf pdfjs__french_diacritics.pdf; do
  cp "$corpus/pdf/$card" "$HOME/Downloads/cards/card$i.pdf"
  i=$((i + 1))
done
cp "${KJ_BENCH_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}" "$HOME/.fonts/Arial.ttf"
options="optimize=true linearize=false objectstreams={other}"
[ "$mode" = linear ] && options=""
"$build/bench/kj_bench_stack_tree" "$pages" "$work/stack.pdf" "$work/tree.json" "$options" \
  cards/card1.pdf cards/card2.pdf cards/card3.pdf 2>/dev/null
perf record -q --call-graph dwarf,32768 -F 2000 -o "$work/perf.data" \
  "$build/app/kjrunner" play "$work/tree.json" >/dev/null 2>&1
perf script -i "$work/perf.data" 2>/dev/null | python3 -c '
import re, sys
phases = [
    ("reading the token file", "readTokenTreeFile"),
    ("placing cards (Pdf)", "Playable<(kj::TokenType)28>::onBegin"),
    ("beginning pages", "Playable<(kj::TokenType)26>::onBegin"),
    ("ending pages", "Playable<(kj::TokenType)26>::onEnd"),
    ("qpdf writing", "QPDFWriter::write"),
    ("  of it: linearization (QPDF::optimize)", "QPDF::optimize"),
    ("freeing the written document", "OutputDocument::~OutputDocument"),
    ("dynamic loader at start", "_dl_start"),
    ("opening the engine library", "openSharedLibrary"),
]
samples, frames = [], None
for line in sys.stdin:
    if line and not line[0].isspace():
        if frames is not None:
            samples.append(frames)
        frames = []
    elif line.strip() and frames is not None:
        frames.append(line.strip())
if frames:
    samples.append(frames)
total = len(samples) or 1
print(f"{len(samples)} samples at 2 kHz")
for name, symbol in phases:
    n = sum(1 for s in samples if any(symbol in f for f in s))
    print(f"{100 * n / total:5.1f} %  {name}")
'
