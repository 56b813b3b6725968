#!/usr/bin/env bash
# Sets up (packages only when missing), builds and runs the whole test suite through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
