#!/usr/bin/env bash
# The stack path end to end against other writers of the same stack, side by side: three cards in
# turn, each fitted "meet" into a 140 x 88 mm page with trim and bleed boxes.
#   ours      `kjrunner play` of the stack's token tree (made by the stack document builder), with
#             the program's default settings, logging included (standard error goes to a file)
#   pikepdf   one Form XObject, one content stream and one resource dictionary per card, shared by
#             all its copies, as a skilled user writes it (Debian python3-pikepdf)
#   pikepdf_perpage  the same with a content stream and a resource dictionary for every page
#   minimal   bench/qpdf_stack.cpp: qpdf with one shared content stream per card and the page
#             tree's Kids array filled directly, the floor
# Each writes the stack twice: "plain" (object streams, not linearized; for us the Document
# option linearize=false) and "linear" (linearized with object streams; for us the Document's
# default options). Every job runs REPEATS times, the jobs interleaved; the table shows the median
# wall time and peak memory (/usr/bin/time -v) and the file size, with the ratios of the others'
# figures to ours in the same mode (above 1: the other needs more).
#   bench/stack_compare.sh [BUILD_DIR] [CARD.pdf CARD.pdf CARD.pdf]
# Environment: PAGES (default "1000 10000 50000"), REPEATS (default 3), KJRUNNER (the program
# to measure, default BUILD_DIR/app/kjrunner; its assets must be staged beside it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
shift || true
corpus=${KJ_CORPUS_DIR:-$here/../testdata/corpus}
if [ $# -ge 3 ]; then cards=("$1" "$2" "$3"); else
  cards=("$corpus/pdf/pdfjs__tracemonkey.pdf" "$corpus/pdf/pdfjs__cmykjpeg.pdf" "$corpus/pdf/pdfjs__french_diacritics.pdf")
fi
pages_list=${PAGES:-1000 10000 50000}
repeats=${REPEATS:-3}
kjrunner=${KJRUNNER:-$build/app/kjrunner}
tree_tool=$build/bench/kj_bench_stack_tree
minimal=$build/bench/kj_bench_qpdf_stack
for tool in "$kjrunner" "$tree_tool" "$minimal"; do
  [ -x "$tool" ] || { echo "not built: $tool (cmake --build $build)" >&2; exit 2; }
done
for c in "${cards[@]}"; do [ -f "$c" ] || { echo "card not found: $c" >&2; exit 2; }; done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 2; }
if ! /usr/bin/python3 -c 'import pikepdf' 2>/dev/null; then
  echo "pikepdf is needed: apt-get install python3-pikepdf" >&2
  exit 2
fi

work=$(mktemp -d)
. "$here/timing.sh"
trap 'rm -rf "$work"' EXIT
# The builder takes card paths relative to the Downloads folder of HOME.
export HOME=$work/home
mkdir -p "$HOME/Documents" "$HOME/Downloads/cards"
card_names=()
for i in 0 1 2; do
  cp "${cards[$i]}" "$HOME/Downloads/cards/card$((i + 1)).pdf"
  card_names+=("cards/card$((i + 1)).pdf")
done
card_files=("$HOME/Downloads/cards/card1.pdf" "$HOME/Downloads/cards/card2.pdf" "$HOME/Downloads/cards/card3.pdf")
# The stack's tree loads the font Arial.ttf; a font of the same kind stands in for it in the
# user's fonts folder, which is on the library's search path.
font=${KJ_BENCH_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
[ -f "$font" ] || { echo "font not found: $font (Debian package fonts-dejavu-core)" >&2; exit 2; }
mkdir -p "$HOME/.fonts"
cp "$font" "$HOME/.fonts/Arial.ttf"


# Document options of our plain job; the linear job keeps the Document's defaults.
plain_options="optimize=true linearize=false objectstreams={other}"
jobs=(ours-plain pikepdf-plain pikepdf_perpage-plain minimal-plain
      ours-linear pikepdf-linear pikepdf_perpage-linear minimal-linear)

command_of() { # job pages out: sets cmd to the command line of the job
  local job=$1 pages=$2 out=$3
  case $job in
    ours-*) cmd=("$kjrunner" play "$work/tree-$job-$pages.json") ;;
    pikepdf-*) cmd=(/usr/bin/python3 "$here/pikepdf_stack.py" "$pages" "$out" "${job##*-}" shared "${card_files[@]}") ;;
    pikepdf_perpage-*) cmd=(/usr/bin/python3 "$here/pikepdf_stack.py" "$pages" "$out" "${job##*-}" perpage "${card_files[@]}") ;;
    minimal-plain) cmd=("$minimal" "$pages" "$out" plain "${card_files[@]}") ;;
    minimal-linear) cmd=("$minimal" "$pages" "$out" linearized "${card_files[@]}") ;;
  esac
}

measure() { # job pages: appends "seconds kilobytes bytes" to the job's result file
  local job=$1 pages=$2
  local out=$work/$job-$pages.pdf
  rm -f "$out"  # the generator never overwrites a PDF
  command_of "$job" "$pages" "$out"
  timed "$out" "${cmd[@]}" >>"$work/result-$job-$pages" || exit 1
}

for pages in $pages_list; do
  "$tree_tool" "$pages" "$work/ours-plain-$pages.pdf" "$work/tree-ours-plain-$pages.json" "$plain_options" "${card_names[@]}" 2>/dev/null
  "$tree_tool" "$pages" "$work/ours-linear-$pages.pdf" "$work/tree-ours-linear-$pages.json" "" "${card_names[@]}" 2>/dev/null
  for ((r = 1; r <= repeats; r++)); do
    for job in "${jobs[@]}"; do measure "$job" "$pages"; done
  done
done

echo "Stack of three cards ($(basename "${cards[0]}") $(basename "${cards[1]}") $(basename "${cards[2]}")), median of $repeats, interleaved"
printf '%7s  %-22s %9s %9s %11s   %s\n' pages job seconds "peak MB" bytes "to ours: time memory size"
for pages in $pages_list; do
  for job in "${jobs[@]}"; do
    mode=${job##*-}
    t=$(figure "$job" "$pages" 1) m=$(figure "$job" "$pages" 2) s=$(figure "$job" "$pages" 3)
    t0=$(figure "ours-$mode" "$pages" 1) m0=$(figure "ours-$mode" "$pages" 2) s0=$(figure "ours-$mode" "$pages" 3)
    awk -v p="$pages" -v j="$job" -v t="$t" -v m="$m" -v s="$s" -v t0="$t0" -v m0="$m0" -v s0="$s0" \
      'BEGIN { printf "%7d  %-22s %9.2f %9.1f %11d   %.2f %.2f %.2f\n", p, j, t, m/1024, s, t/t0, m/m0, s/s0 }'
  done
done
# Growth from one page count to the next (ours): linear growth shows the ratio of the page counts.
prev=""
for pages in $pages_list; do
  if [ -n "$prev" ]; then
    for mode in plain linear; do
      awk -v a="$prev" -v b="$pages" -v mode="$mode" \
        -v t1="$(figure "ours-$mode" "$prev" 1)" -v t2="$(figure "ours-$mode" "$pages" 1)" \
        -v m1="$(figure "ours-$mode" "$prev" 2)" -v m2="$(figure "ours-$mode" "$pages" 2)" \
        'BEGIN { printf "ours-%s %d -> %d pages (x%.1f): time x%.2f, peak memory x%.2f\n", mode, a, b, b/a, t2/t1, m2/m1 }'
    done
  fi
  prev=$pages
done
