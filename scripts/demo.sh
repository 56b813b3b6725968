#!/usr/bin/env bash
# Sets up, builds and runs the self-contained demo week (kjrunner demo [DIR]).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
if [ -x build/app/kjrunner ]; then
  exec build/app/kjrunner demo "$@"
fi
echo "demo: the order workflow has not landed yet; set-up and build finished, run scripts/test.sh for the tests."
