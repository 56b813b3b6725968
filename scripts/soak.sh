#!/usr/bin/env bash
# Fault soak: the demo week is run again and again with one fault injected at a random moment
# each time, and after every fault the week must still come out right.
#
#   bash scripts/soak.sh [--faults N] [--seed S] [--dir DIR] [--kjrunner PATH] [--keep] [--kinds K,K]
#
# Faults: kill -9 or SIGTERM during `fetch` or `run`, the SQL bridge killed during a run, a full
# disk at a random size (a small tmpfs on Downloads when we may mount, else a file-size limit),
# and two runs of the week at once. After each fault:
#   - no process of the run is left (kjrunner, cp, mkdir, the bridge);
#   - nothing incomplete has a final name: every stacked PDF passes qpdf --check and equals the
#     fault-free run's, every order folder equals its source, the report is the whole report;
#   - a clean run then exits 0 and gives stacks equal to the fault-free run's (same pages,
#     boxes and content; the file identifier and dates aside) and leaves no hidden partial.
# The short setting (the default, 6 faults) runs in CI through CTest; run at least 200 by hand.
set -Eeuo pipefail
set +m

faults=6
only_kinds=()
seed=${RANDOM}
dir=""
keep=0
here=$(cd "$(dirname "$0")/.." && pwd)
kjrunner="$here/build/app/kjrunner"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --faults) faults=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --kjrunner) kjrunner=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --kinds) IFS=, read -r -a only_kinds <<<"$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
for tool in qpdf sha256sum diff; do
  command -v "$tool" >/dev/null || { echo "soak.sh: $tool is needed" >&2; exit 2; }
done
[[ -x "$kjrunner" ]] || { echo "soak.sh: no kjrunner at $kjrunner (build first)" >&2; exit 2; }
RANDOM=$seed

if [[ -z "$dir" ]]; then dir=$(mktemp -d "${TMPDIR:-/tmp}/kj-soak.XXXXXX"); fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
demo="$dir/demo"
week="2023 week 50"
downloads="$demo/home/Downloads"
tmp="$dir/tmp"
log="$dir/soak.log"
mounted=""

cleanup() {
  if [[ -n "$mounted" ]]; then umount -l "$mounted" 2>/dev/null || true; fi
  if [[ $keep == 0 && -n "${failed_any:-}" && $failed_any == 0 ]]; then rm -rf "$dir"; fi
}
trap cleanup EXIT

say() { printf '%s\n' "$*" | tee -a "$log"; }

# The run's environment: the demo's home and settings, its own temporary folder. `limit` may
# hold a command that the run goes through (a file-size limit).
limit=()
kj() {
  env HOME="$demo/home" TMPDIR="$tmp" XDG_STATE_HOME="$demo/home/.local/state" XDG_RUNTIME_DIR="$dir/runtime" \
    "${limit[@]}" "$kjrunner" "$@" --settings "$demo/settings.json"
}
# The same in the background, as a command of its own (env and prlimit exec it), so that
# kj_pid is kjrunner's own process id and a signal sent there reaches kjrunner, not a shell.
# The first argument is where its output goes (OUT.out and OUT.err).
kj_bg() {
  local out=$1; shift
  env HOME="$demo/home" TMPDIR="$tmp" XDG_STATE_HOME="$demo/home/.local/state" XDG_RUNTIME_DIR="$dir/runtime" \
    "${limit[@]}" "$kjrunner" "$@" --settings "$demo/settings.json" >"$out.out" 2>"$out.err" &
  kj_pid=$!
}

# Pages, boxes and content of a PDF, with the file identifier and the dates left out.
fingerprint() {
  qpdf --qdf --static-id --no-original-object-ids "$1" - 2>/dev/null |
    grep -av -e '/CreationDate' -e '/ModDate' -e '^  /ID ' -e '^/ID ' | sha256sum | cut -d' ' -f1
}

# One line per stacked PDF below the week folder: its path and fingerprint.
stack_prints() {
  local week_folder="$downloads/$week"
  [[ -d "$week_folder" ]] || return 0
  (cd "$week_folder" && find . -name '*.pdf' -type f | LC_ALL=C sort) | while IFS= read -r pdf; do
    printf '%s %s\n' "$pdf" "$(fingerprint "$downloads/$week/$pdf")"
  done
}

# The processes of the soak's runs that are still there: anything naming the soak folder, the
# bridge on the demo's port, and a children's watchdog whose program has gone.
leftovers() {
  ps -eo pid=,args= | grep -F -e "$dir" -e "ZovuziZav.exe $port" | grep -v -e "grep -F" -e "soak.sh" || true
  local pid parent
  for pid in $(ps -eo pid=,args= | grep -F "kjrunner-watchdog" | grep -v grep | awk '{print $1}' || true); do
    parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
    [[ -n "$parent" ]] || continue
    ps -o args= -p "$parent" | grep -q kj || echo "$pid watchdog without its program"
  done
}

problems=()
problem() { problems+=("$1"); say "    PROBLEM: $1"; }

# What is still running of the soak's runs after up to 10 seconds: a bridge or a watchdog may
# take a moment to see that its program has gone.
lingering() {
  local waited=0 left
  left=$(leftovers)
  while [[ -n "$left" && $waited -lt 100 ]]; do
    sleep 0.1
    waited=$((waited + 1))
    left=$(leftovers)
  done
  printf '%s' "$left" | tr '\n' ';'
}

# After a fault: no process left, and everything under a final name complete.
check_after_fault() {
  local left
  left=$(lingering)
  [[ -z "$left" ]] || problem "processes left behind: $left"
  local line pdf print expected
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    pdf=${line% *}; print=${line##* }
    expected=$(grep -F "$pdf " "$dir/reference.prints" | awk '{print $NF}')
    qpdf --check "$downloads/$week/$pdf" >/dev/null 2>&1 || problem "incomplete stack under its final name: $pdf"
    [[ "$print" == "$expected" ]] || problem "stack differs from the fault-free run's: $pdf"
  done < <(stack_prints)
  local entry name
  for entry in "$downloads"/*; do
    [[ -e "$entry" ]] || continue
    name=$(basename "$entry")
    case "$name" in
      "$week") ;;
      "${week}_KJ_Aantallen.txt") cmp -s "$entry" "$dir/reference.report" || problem "incomplete report under its final name" ;;
      *) diff -r "$entry" "$demo/volume/Printshop/PS_KJ/$name" >/dev/null 2>&1 || problem "order folder differs from its source: $name" ;;
    esac
  done
}

# A clean run after the fault: the stacks equal the fault-free run's, nothing hidden is left.
check_clean_run() {
  rm -rf "${downloads:?}/$week" "$downloads/${week}_KJ_Aantallen.txt"
  local code=0
  kj run --week "$week" >"$dir/clean.out" 2>"$dir/clean.err" || code=$?
  if [[ $code != 0 ]]; then
    problem "clean run after the fault exited $code: $(tail -n 3 "$dir/clean.err" | tr '\n' ' ')"
    return
  fi
  stack_prints >"$dir/clean.prints" || problem "the clean run's stacks cannot be read"
  cmp -s "$dir/clean.prints" "$dir/reference.prints" || problem "clean run's stacks differ from the fault-free run's"
  cmp -s "$downloads/${week}_KJ_Aantallen.txt" "$dir/reference.report" || problem "clean run's report differs"
  local hidden
  hidden=$(find "$downloads" "$tmp" -name '.*' 2>/dev/null | head -n 5)
  [[ -z "$hidden" ]] || problem "hidden partials left after the clean run: $(echo "$hidden" | tr '\n' ';')"
  local left
  left=$(lingering)
  [[ -z "$left" ]] || problem "processes left after the clean run: $left"
}

random_ms() { echo $(( RANDOM % $1 )); }
sleep_ms() { sleep "$(printf '%d.%03d' $(( $1 / 1000 )) $(( $1 % 1000 )))"; }

# Starts a command in the background, sends the signal after a random delay (when it still runs)
# and waits for it. Each fault sets `what` to what happened.
signal_during() {
  local signal=$1 max_ms=$2; shift 2
  kj_bg "$dir/fault" "$@"
  local pid=$kj_pid delay
  delay=$(random_ms "$max_ms")
  sleep_ms "$delay"
  kill "-$signal" "$pid" 2>/dev/null || true
  local code=0
  wait "$pid" || code=$?
  what="after ${delay} ms, exit $code"
  # A signal that comes before the program has started its work (it printed nothing) ends it
  # at once; later it must clean up and say so.
  if [[ $signal == TERM && $code == 143 && -s "$dir/fault.out" ]]; then
    grep -q "stopped by signal 15" "$dir/fault.err" || problem "SIGTERM ended the run without its stop line"
  fi
}

# Kills the bridge of a running `run` after a random delay.
bridge_killed() {
  kj_bg "$dir/fault" run --week "$week"
  local pid=$kj_pid delay bridge=""
  delay=$(random_ms "$run_ms")
  sleep_ms "$delay"
  bridge=$(ps -eo pid=,args= | grep -F "ZovuziZav.exe $port" | grep -v grep | awk '{print $1}' | head -n 1 || true)
  if [[ -n "$bridge" ]]; then kill -9 "$bridge" 2>/dev/null || true; fi
  local code=0
  wait "$pid" || code=$?
  what="after ${delay} ms (bridge ${bridge:-already gone}), exit $code"
}

can_mount() {
  [[ $(id -u) == 0 ]] || return 1
  local probe="$dir/mount-probe"
  mkdir -p "$probe"
  if mount -t tmpfs -o size=64k kjsoak "$probe" 2>/dev/null; then umount "$probe"; rmdir "$probe"; return 0; fi
  rmdir "$probe"
  return 1
}

# The run with too little room: a tmpfs of a random size on Downloads, or a file-size limit.
disk_full() {
  local code=0 size
  if [[ $mount_ok == 1 ]]; then
    size=$(( 64 + RANDOM % full_kb ))
    mount -t tmpfs -o "size=${size}k,mode=0755" kjsoak "$downloads"
    mounted="$downloads"
    kj run --week "$week" >"$dir/fault.out" 2>"$dir/fault.err" || code=$?
    check_after_fault
    umount "$downloads" 2>/dev/null || { problem "Downloads still in use after the run"; umount -l "$downloads"; }
    mounted=""
    what="tmpfs of ${size} kB, exit $code"
  else
    size=$(( 16 + RANDOM % 600 ))
    limit=(prlimit "--fsize=$(( size * 1024 ))" --)
    kj run --week "$week" >"$dir/fault.out" 2>"$dir/fault.err" || code=$?
    limit=()
    check_after_fault
    what="file-size limit of ${size} kB, exit $code"
  fi
  if [[ $code == 0 ]]; then return; fi
  grep -q -e "No space left on device" -e "File too large" -e "Couldn't write PDF file" -e "Cannot" "$dir/fault.err" ||
    problem "the full disk failed without naming its cause: $(tail -n 2 "$dir/fault.err" | tr '\n' ' ')"
}

# Two runs of the week at once: one works, the other is told which process holds the week.
two_at_once() {
  rm -rf "${downloads:?}/$week" "$downloads/${week}_KJ_Aantallen.txt"
  kj_bg "$dir/a" run --week "$week"
  local a=$kj_pid
  sleep_ms "$(random_ms 300)"
  kj_bg "$dir/b" run --week "$week"
  local b=$kj_pid ca=0 cb=0
  wait "$a" || ca=$?
  wait "$b" || cb=$?
  # The second one may also have come after the first had finished: then the stacks exist.
  if ! { [[ $ca == 0 && $cb == 5 ]] || [[ $ca == 5 && $cb == 0 ]] ||
         { [[ $ca == 0 && $cb == 1 ]] && grep -q "should not exist" "$dir/b.err"; }; }; then
    problem "two runs at once exited $ca and $cb: $(tail -n 2 "$dir/a.err" "$dir/b.err" | tr '\n' ' ')"
  fi
  if [[ $ca == 5 || $cb == 5 ]]; then
    grep -q "Another run is working on" "$dir/a.err" "$dir/b.err" || problem "the refused run did not say why"
  fi
  check_after_fault
  what="exits $ca and $cb"
}

# A command that fails where no one looks must not end the soak without a word.
trap 'echo "soak.sh: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
say "soak: $faults faults, seed $seed, in $dir"
mkdir -p "$tmp" "$dir/runtime"
chmod 700 "$dir/runtime"
demo_out=$(HOME="$dir" TMPDIR="$tmp" XDG_RUNTIME_DIR="$dir/runtime" "$kjrunner" demo "$demo" 2>&1) || {
  echo "$demo_out" >&2
  echo "soak.sh: the fault-free demo run failed" >&2
  exit 1
}
port=$(grep -o '"bridgePort": *[0-9]*' "$demo/settings.json" | grep -o '[0-9]*$')
stack_prints >"$dir/reference.prints"
cp "$downloads/${week}_KJ_Aantallen.txt" "$dir/reference.report"
[[ $(wc -l <"$dir/reference.prints") -ge 1 ]] || { echo "soak.sh: the demo made no stacks" >&2; exit 1; }
# How long a fault-free run and fetch take here, to place the faults inside them.
start=$(date +%s%N)
rm -rf "${downloads:?}/$week"
kj run --week "$week" >/dev/null 2>&1
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
start=$(date +%s%N)
kj fetch --week "$week" >/dev/null 2>&1
fetch_ms=$(( ($(date +%s%N) - start) / 1000000 ))
full_kb=$(( $(du -sk "$downloads" | cut -f1) + 200 ))
mount_ok=0
if can_mount; then mount_ok=1; fi
say "fault-free run ${run_ms} ms, fetch ${fetch_ms} ms, Downloads ${full_kb} kB, tmpfs: $([[ $mount_ok == 1 ]] && echo yes || echo 'no (file-size limit)')"

kinds=(kill9-fetch term-fetch kill9-run term-run bridge-killed disk-full two-at-once)
if [[ ${#only_kinds[@]} -gt 0 ]]; then kinds=("${only_kinds[@]}"); fi
declare -A count=()
failed_any=0
failed_faults=0
for ((i = 1; i <= faults; i++)); do
  kind=${kinds[$(( RANDOM % ${#kinds[@]} ))]}
  # A fault strikes the Downloads folder as an operator leaves it: sometimes fetched, sometimes not.
  if (( RANDOM % 2 )); then rm -rf "${downloads:?}"/* "$downloads"/.[!.]* 2>/dev/null || true; fi
  rm -rf "${downloads:?}/$week" "$downloads/${week}_KJ_Aantallen.txt"
  problems=()
  what=""
  case "$kind" in
    kill9-fetch) signal_during KILL "$fetch_ms" fetch --week "$week"; check_after_fault ;;
    term-fetch) signal_during TERM "$fetch_ms" fetch --week "$week"; check_after_fault ;;
    kill9-run) signal_during KILL "$run_ms" run --week "$week"; check_after_fault ;;
    term-run) signal_during TERM "$run_ms" run --week "$week"; check_after_fault ;;
    bridge-killed) bridge_killed; check_after_fault ;;
    disk-full) disk_full ;;
    two-at-once) two_at_once ;;
  esac
  check_clean_run
  count[$kind]=$(( ${count[$kind]:-0} + 1 ))
  if [[ ${#problems[@]} -gt 0 ]]; then
    failed_any=1
    failed_faults=$((failed_faults + 1))
    say "fault $i/$faults $kind ($what): FAILED"
    cp "$dir/fault.err" "$dir/fault-$i.err" 2>/dev/null || true
  else
    say "fault $i/$faults $kind ($what): ok"
  fi
done

summary=""
for kind in "${kinds[@]}"; do summary+=" $kind=${count[$kind]:-0}"; done
say "soak: $faults faults (${summary# }), $((faults - failed_faults)) survived, $failed_faults failed; seed $seed"
if [[ $failed_any != 0 ]]; then
  say "soak: the folder $dir is kept for a look"
  exit 1
fi
