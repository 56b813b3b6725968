#!/usr/bin/env bash
# Press sheets against the stack they are made of, side by side: for each page count the stack
# is written by `kjrunner play` (the stack document builder's tree, the workflow's default
# document options) and imposed by `kjrunner impose` (SRA3, marks, PDF/X-4), the jobs
# interleaved, REPEATS times each; the table shows the median wall time and peak memory
# (/usr/bin/time -v), the file size, and the imposition's ratios to the stack's figures. The
# three cards are drawn here in CMYK, as the press wants them. No imposition tool with a
# cut-and-stack mode is packaged for Debian 12; the peer is a pikepdf script (python3-pikepdf)
# written as a skilled user would: each card page one Form XObject, the same sheet and order,
# marks and a slug line, object streams (bench/pikepdf_impose.py).
#   bench/impose_compare.sh [BUILD_DIR]
# Environment: PAGES (default "1000 10000 50000"), REPEATS (default 3), KJRUNNER, STACK_TREE_TOOL.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
pages_list=${PAGES:-1000 10000 50000}
repeats=${REPEATS:-3}
kjrunner=${KJRUNNER:-$build/app/kjrunner}
tree_tool=${STACK_TREE_TOOL:-$build/bench/kj_bench_stack_tree}
for tool in "$kjrunner" "$tree_tool"; do
  [ -x "$tool" ] || { echo "not built: $tool (cmake --build $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 2; }
pikepdf=yes
/usr/bin/python3 -c 'import pikepdf' 2>/dev/null || { pikepdf=; echo "python3-pikepdf is missing: no peer column" >&2; }

work=$(mktemp -d)
. "$here/timing.sh"
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME/Documents" "$HOME/Downloads/cards" "$HOME/.fonts"
cp "${KJ_BENCH_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}" "$HOME/.fonts/Arial.ttf"
# Three shelf cards of 146 x 94 mm (140 x 88 with 3 mm bleed) in CMYK, a few shapes each.
/usr/bin/python3 - "$HOME/Downloads/cards" <<'PY'
import sys
for n, (c, m, y) in enumerate([(0, 1, 1), (1, 0.4, 0), (0.6, 0, 1)], 1):
    w, h = 146 * 72 / 25.4, 94 * 72 / 25.4
    content = f"{c} {m} {y} 0 k 0 {h*0.7:.2f} {w:.2f} {h*0.3:.2f} re f 0 0 0 1 K 2 w 20 20 m {w-20:.2f} 20 l S".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w:.2f} {h:.2f}] /Contents 4 0 R /Resources << >> >>".encode(),
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    out, offsets = b"%PDF-1.6\n", []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(f"{sys.argv[1]}/card{n}.pdf", "wb").write(out)
PY

measure() { # job pages: appends "seconds kilobytes bytes" to the job's result file
  local job=$1 pages=$2 out
  case $job in
    stack) out=$work/stack-$pages.pdf; cmd=("$kjrunner" play "$work/tree-$pages.json") ;;
    impose) out=$work/sheets-$pages.pdf; cmd=("$kjrunner" impose "$work/stack-$pages.pdf" -o "$out") ;;
    pikepdf) out=$work/pikepdf-$pages.pdf; cmd=(/usr/bin/python3 "$here/pikepdf_impose.py" "$work/stack-$pages.pdf" "$out") ;;
  esac
  rm -f "$out"
  timed "$out" "${cmd[@]}" >>"$work/result-$job-$pages" || exit 1
}

for pages in $pages_list; do
  "$tree_tool" "$pages" "$work/stack-$pages.pdf" "$work/tree-$pages.json" "" cards/card1.pdf cards/card2.pdf cards/card3.pdf 2>/dev/null
  for ((r = 1; r <= repeats; r++)); do
    measure stack "$pages"   # leaves the stack the imposition reads
    measure impose "$pages"
    if [ -n "$pikepdf" ]; then measure pikepdf "$pages"; fi
  done
done

echo "Press sheets (SRA3, marks, PDF/X-4) beside the stack and the pikepdf peer, median of $repeats, interleaved"
printf '%7s  %-7s %9s %9s %11s   %s\n' pages job seconds "peak MB" bytes "to the stack: time memory"
for pages in $pages_list; do
  t0=$(figure stack "$pages" 1) m0=$(figure stack "$pages" 2)
  for job in stack impose ${pikepdf:+pikepdf}; do
    awk -v p="$pages" -v j="$job" -v t="$(figure "$job" "$pages" 1)" -v m="$(figure "$job" "$pages" 2)" \
      -v s="$(figure "$job" "$pages" 3)" -v t0="$t0" -v m0="$m0" \
      'BEGIN { printf "%7d  %-7s %9.2f %9.1f %11d   %.2f %.2f\n", p, j, t, m/1024, s, t/t0, m/m0 }'
  done
done
