#!/usr/bin/env bash
# The demo week end to end (`kjrunner demo`: build the demo, then run its week in a child with
# the bridge under Mono), timed phase by phase from the moments its fixed status texts appear on
# standard output. Prints the median of REPEATS runs (default 3) per phase.
#   bench/demo_phases.sh [BUILD_DIR]
# Environment: KJRUNNER (default BUILD_DIR/app/kjrunner, its assets staged beside it), REPEATS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kjrunner=${KJRUNNER:-$build/app/kjrunner}
repeats=${REPEATS:-3}
[ -x "$kjrunner" ] || { echo "not built: $kjrunner" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/phases.py" <<'PY'
import statistics, subprocess, sys, time

# Each phase ends when the line that starts with its marker appears; the last one at the exit.
PHASES = [
    ("demo build", "Demo built in"),
    ("start-up and bridge start", "de orders worden opgehaald!"),
    ("queries", "[order 1 of"),
    ("copies", "Bestanden staan in de Download map!"),
    ("stacks", "Stacks zijn klaar en staan in de download map!"),
    ("bridge stop and exit", None),
]

kjrunner, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
runs = []
for r in range(repeats):
    start = time.monotonic()
    ends = {}
    with open(f"{work}/run{r}.err", "w") as err:
        child = subprocess.Popen([kjrunner, "demo", f"{work}/demo{r}"], stdout=subprocess.PIPE,
                                 stderr=err, text=True, bufsize=1)
        for line in child.stdout:
            for name, marker in PHASES:
                if marker and name not in ends and line.startswith(marker):
                    ends[name] = time.monotonic() - start
        code = child.wait()
    ends["bridge stop and exit"] = time.monotonic() - start
    missing = [name for name, _ in PHASES if name not in ends]
    if code != 0 or missing:
        sys.exit(f"demo run {r + 1} failed (exit code {code}, no line for {missing}); see its log")
    previous, durations = 0.0, {}
    for name, _ in PHASES:
        durations[name] = ends[name] - previous
        previous = ends[name]
    durations["total"] = previous
    runs.append(durations)

print(f"Demo week, median of {repeats} runs")
print(f"{'phase':<28}{'seconds':>9}")
for name in [name for name, _ in PHASES] + ["total"]:
    print(f"{name:<28}{statistics.median(run[name] for run in runs):>9.2f}")
PY
/usr/bin/python3 "$work/phases.py" "$kjrunner" "$work" "$repeats"
