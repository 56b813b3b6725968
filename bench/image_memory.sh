#!/usr/bin/env bash
# Time and peak memory of loading and placing one large image (16,000 x 16,000 RGB, 768 MB
# decoded), this build beside another build of the engine (e.g. main's), interleaved, median of
# REPEATS runs, with the ratio of the other's figures to ours (above 1: the other needs more).
#   bench/image_memory.sh BUILD_DIR OTHER_BUILD_DIR
# Both builds need the engine staged; BUILD_DIR also bench_image_place (cmake --build BUILD_DIR
# --target bench_image_place). The images are generated in a temporary folder and removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/image_memory.sh BUILD_DIR OTHER_BUILD_DIR}" && pwd)
other=$(cd "${2:?usage: bench/image_memory.sh BUILD_DIR OTHER_BUILD_DIR}" && pwd)
repeats=${REPEATS:-3}
engine=app/data/kestrel_assets/packages/pkg_pdflib/bin/pdflib/linux/java_10_0_0
driver=$build/bench/bench_image_place
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/rgb.png" <<'PY'
import struct, sys, zlib
W = H = 16000
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
# Bands of two row patterns, so the file is a few MB and the rows are not all alike.
a = b"\0" + bytes((x * 7) % 256 for x in range(W * 3))
b = b"\0" + bytes((x * 3 + 1) % 256 for x in range(W * 3))
z = zlib.compressobj(9)
idat = b"".join(z.compress(a if (y // 64) % 2 else b) for y in range(H)) + z.flush()
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", idat) + chunk(b"IEND", b""))
PY
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
declare -A times mems
for ((r = 0; r < repeats; ++r)); do
  for side in ours other; do
    dir=$build/$engine
    [ "$side" = other ] && dir=$other/$engine
    line=$(LD_LIBRARY_PATH=$dir /usr/bin/time -f "%e %M" "$driver" "$work/rgb.png" "$work/$side.pdf" 2>&1 | tail -1)
    times[$side]+="${line% *} "
    mems[$side]+="${line#* } "
  done
done
t_ours=$(tr ' ' '\n' <<<"${times[ours]}" | grep . | median)
m_ours=$(tr ' ' '\n' <<<"${mems[ours]}" | grep . | median)
t_other=$(tr ' ' '\n' <<<"${times[other]}" | grep . | median)
m_other=$(tr ' ' '\n' <<<"${mems[other]}" | grep . | median)
printf '| build | time (s) | peak memory (MB) | time ratio | memory ratio |\n|---|---|---|---|---|\n'
printf '| ours | %s | %d | 1 | 1 |\n' "$t_ours" $((m_ours / 1024))
printf '| other | %s | %d | %.2f | %.2f |\n' "$t_other" $((m_other / 1024)) \
  "$(echo "$t_other / $t_ours" | bc -l)" "$(echo "$m_other / $m_ours" | bc -l)"
