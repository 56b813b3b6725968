#!/usr/bin/env bash
# Installs a built package on this machine the way the shop does (apt-get install ./FILE.deb),
# runs the installed program (--version and the demo week), then purges it together with every
# package the install brought in, and checks that the machine is as it was: the same packages,
# and none of the package's files left.
#   scripts/package_check.sh build/kjrunner_<version>_amd64.deb
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: package_check.sh PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' | awk '$1 == "installed" { print $2 }' | sort; }

if installed | grep -q '^kjrunner:'; then
  echo "package_check.sh: kjrunner is installed on this machine already; remove it first" >&2
  exit 1
fi
work=$(mktemp -d)
installed >"$work/before"
# Which of the package's paths the machine has before: afterwards exactly these may be there.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\.||' -e 's|/$||' | grep . | sort >"$work/paths"
while IFS= read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <"$work/paths" >"$work/present" || true
cleanup() {
  local added
  added=$(installed | comm -13 "$work/before" -)
  # shellcheck disable=SC2086
  [ -z "$added" ] || $sudo apt-get purge -y -qq $added >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install $deb"
$sudo apt-get install -y -qq "$deb" >/dev/null ||
  { $sudo apt-get update -qq && $sudo apt-get install -y -qq "$deb" >/dev/null; }

echo "== the installed program"
[ "$(command -v kjrunner)" = /usr/bin/kjrunner ] || { echo "kjrunner on PATH is $(command -v kjrunner)" >&2; exit 1; }
/usr/bin/kjrunner --version
# A user of its own, so that no settings of this machine's user come in.
mkdir "$work/home"
(cd "$work" && env -u KJ_SETTINGS -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME="$work/home" \
  /usr/bin/kjrunner demo "$work/demo" </dev/null)
stacks=$(find "$work/demo/home/Downloads/2023 week 50" -name '*.pdf' | wc -l)
[ "$stacks" -eq 7 ] || { echo "the demo wrote $stacks stacks, not 7" >&2; exit 1; }
rm -rf "$work/demo" "$work/home"

echo "== purge"
added=$(installed | comm -13 "$work/before" -)
# shellcheck disable=SC2086
$sudo apt-get purge -y -qq $added >/dev/null
installed | diff "$work/before" - || { echo "the packages differ from before the install" >&2; exit 1; }
left=0
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    grep -qxF -- "$path" "$work/present" || { echo "left behind: $path" >&2; left=1; }
  fi
done <"$work/paths"
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || { echo "removed although it was there before: $path" >&2; left=1; }
done <"$work/present"
[ $left -eq 0 ] || exit 1
echo "package_check.sh: installed, ran the demo week and removed $(basename "$deb") cleanly"
