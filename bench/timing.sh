# Timing helpers shared by the side-by-side benchmark scripts (sourced; they use $work).

# timed OUT COMMAND...: runs COMMAND under /usr/bin/time -v and prints "seconds kilobytes bytes"
# (wall time, peak resident memory, size of OUT); on failure names the command's last lines and
# returns 1.
timed() {
  local out=$1; shift
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
    echo "$(basename "$1") failed: $(tail -3 "$work/err.txt")" >&2
    return 1
  fi
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$work/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $kb $(stat -c %s "$out")"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

figure() { # job pages column(1 time, 2 kB, 3 bytes): the median of that job's result file
  awk -v c="$3" '{print $c}' "$work/result-$1-$2" | median
}
