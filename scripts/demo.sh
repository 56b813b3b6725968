#!/usr/bin/env bash
# Sets up, builds and runs the self-contained demo week: kjrunner demo DIR.
# Without an argument the demo goes to build/kj-demo, made afresh on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
if [ $# -eq 0 ]; then
  rm -rf build/kj-demo
  set -- build/kj-demo
fi
exec build/app/kjrunner demo "$@"
