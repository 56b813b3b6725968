#!/usr/bin/env bash
# Builds the Debian package build/kjrunner_<version>_amd64.deb from the build in build/ (set up
# and built first, as for the tests) and prints its path on the last line.
# Install it with: sudo apt-get install ./build/kjrunner_<version>_amd64.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
desktop-file-validate packaging/kjrunner.desktop
rm -f build/kjrunner_*.deb
(cd build && cpack -G DEB >cpack.log) || { cat build/cpack.log >&2; exit 1; }
debs=(build/kjrunner_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single package in build/" >&2; exit 1; }
dpkg-deb --field "${debs[0]}" Package Version Depends >&2
echo "$here/${debs[0]}"
