#!/usr/bin/env bash
# Takes PNG screenshots of the window's screens into docs/screenshots/ on Qt's offscreen
# platform (no display needed): the failure screen with the Mono runtime and the media volume
# missing, and the home screen in the light and the dark look after fetching the demo week
# (the idle home screen in builds without the order workflow).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh --deps
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kj_ui_screenshots
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
QT_QPA_PLATFORM=offscreen build/app/kj_ui_screenshots docs/screenshots --demo "$demo/kj-demo"
