#!/usr/bin/env bash
# Installs the Debian packages the project needs (only the missing ones) and builds into build/.
#   scripts/setup.sh            install + configure + build
#   scripts/setup.sh --deps     install only
# Environment: BUILD_TYPE (default RelWithDebInfo), KJ_SANITIZE=ON for ASan+UBSan,
#              KJ_WERROR=ON to treat warnings as errors (CI sets it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' scripts/packages.txt)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ "${1:-}" = "--deps" ] && exit 0

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that every clone of the repository shares the cache.
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DKJ_SANITIZE="${KJ_SANITIZE:-OFF}" -DKJ_WERROR="${KJ_WERROR:-OFF}" \
  "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
