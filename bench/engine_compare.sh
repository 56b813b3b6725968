#!/usr/bin/env bash
# Builds the same print stacks (1,000 and 10,000 pages, three cards in turn, each fitted "meet"
# into a 140 x 88 mm page with trim and bleed boxes) with our engine, the qpdf command line,
# pdf-lib (npm) and pikepdf (Debian), and prints time, peak memory and file size of each, with
# ratios to ours (above 1 means the other tool needs more).
#   bench/engine_compare.sh [BUILD_DIR] [CARD.pdf CARD.pdf CARD.pdf]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
corpus=${KJ_CORPUS_DIR:-$here/../testdata/corpus}
if [ $# -ge 3 ]; then cards=("$1" "$2" "$3"); else
  cards=("$corpus/pdf/pdfjs__tracemonkey.pdf" "$corpus/pdf/pdfjs__cmykjpeg.pdf" "$corpus/pdf/pdfjs__french_diacritics.pdf")
fi
ours=$build/bench/bench_engine_stack
# The whole stack builder (token tree to file) when it has been built.
builder=$build/bench/kj_bench_stack_builder
package=$build/app/data/kestrel_assets/packages/pkg_pdflib
[ -x "$ours" ] || { echo "build $ours first (cmake --build build --target bench_engine_stack)" >&2; exit 2; }
for c in "${cards[@]}"; do [ -f "$c" ] || { echo "card not found: $c" >&2; exit 2; }; done

work=$(mktemp -d)
. "$here/timing.sh"
trap 'rm -rf "$work"' EXIT

# The other tools, installed on demand: pikepdf from Debian, pdf-lib into the temporary folder.
if ! /usr/bin/python3 -c 'import pikepdf' 2>/dev/null; then
  apt-get install -y -q python3-pikepdf >/dev/null
fi
(cd "$work" && npm init -y >/dev/null && npm install --silent --no-audit --no-fund pdf-lib@1.17.1 >/dev/null)

cat > "$work/pdflib.js" <<'JS'
const fs = require('fs');
const { PDFDocument } = require('pdf-lib');
(async () => {
  const [out, count, ...cards] = process.argv.slice(2);
  const W = 396.85039370078744, H = 249.4488188976378;
  const doc = await PDFDocument.create();
  const embedded = [];
  for (const card of cards) {
    const src = await PDFDocument.load(fs.readFileSync(card), { ignoreEncryption: true });
    const [page] = await doc.embedPdf(src, [0]);
    embedded.push(page);
  }
  for (let i = 0; i < Number(count); i++) {
    const card = embedded[i % embedded.length];
    const s = Math.min(W / card.width, H / card.height);
    const page = doc.addPage([W, H]);
    page.setTrimBox(14.173228346456694, 14.173228346456694, 382.6771653543307 - 14.173228346456694, 235.27559055118112 - 14.173228346456694);
    page.setBleedBox(5.669291338582678, 5.669291338582678, 391.18110236220474 - 5.669291338582678, 243.77952755905514 - 5.669291338582678);
    page.drawPage(card, { x: 0, y: 0, width: card.width * s, height: card.height * s });
  }
  fs.writeFileSync(out, await doc.save({ useObjectStreams: true }));
})();
JS


measure() { # name pages command...: prints "name seconds kilobytes bytes"
  local name=$1 pages=$2; shift 2
  local out="$work/$name-$pages.pdf" figures
  if figures=$(timed "$out" "$@" "$out"); then echo "$name $figures"; else echo "$name - - -"; fi
}

# qpdf copies page 1 of each card in turn into a new file, linearized with object streams.
cat > "$work/qpdf_stack.sh" <<'SH'
#!/usr/bin/env bash
pages=$1 out=$2; shift 2
spec=()
for ((i = 0; i < pages; i++)); do spec+=("${@:i % $# + 1:1}" 1); done
exec qpdf --empty --linearize --object-streams=generate --pages "${spec[@]}" -- "$out"
SH

for pages in 1000 10000; do
  echo "== $pages pages, three cards ($(basename "${cards[0]}") $(basename "${cards[1]}") $(basename "${cards[2]}"))"
  results=()
  results+=("$(measure kj-engine "$pages" sh -c '"$0" "$5" "$1" "$2" "$3" "$4" >/dev/null' "$ours" "$pages" "${cards[@]}")")
  if [ -x "$builder" ]; then
    results+=("$(measure kj-builder "$pages" sh -c 'PKG_PDFLIB="$0" "$1" "$2" "$3" "$4" "$5" "$6"' "$package" "$builder" "$pages" "${cards[@]}")")
  fi
  results+=("$(measure qpdf-cli "$pages" sh -c 'bash "$0" "$1" "$5" "$2" "$3" "$4"' "$work/qpdf_stack.sh" "$pages" "${cards[@]}")")
  results+=("$(measure pdf-lib "$pages" sh -c 'node "$0" "$5" "$1" "$2" "$3" "$4"' "$work/pdflib.js" "$pages" "${cards[@]}")")
  results+=("$(measure pikepdf "$pages" sh -c '/usr/bin/python3 "$0" "$1" "$5" linear "$2" "$3" "$4"' "$here/pikepdf_stack.py" "$pages" "${cards[@]}")")
  printf '%-10s %9s %10s %11s   %s\n' tool seconds "peak MB" bytes "ratios to ours: time memory size"
  read -r _ t0 m0 s0 <<<"${results[0]}"
  for r in "${results[@]}"; do
    read -r name t m s <<<"$r"
    if [ "$t" = "-" ]; then printf '%-10s %9s\n' "$name" failed; continue; fi
    awk -v n="$name" -v t="$t" -v m="$m" -v s="$s" -v t0="$t0" -v m0="$m0" -v s0="$s0" \
      'BEGIN { printf "%-10s %9.2f %10.1f %11d   %.2f %.2f %.2f\n", n, t, m/1024, s, t/t0, m/m0, s/s0 }'
  done
done
