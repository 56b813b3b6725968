#!/usr/bin/env bash
# Takes PNG screenshots of the window's screens into docs/screenshots/ on Qt's offscreen
# platform (no display needed): the failure screen with the Mono runtime and the media volume
# missing, and the idle home screen in the light and the dark look.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh --deps
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kj_ui_screenshots
QT_QPA_PLATFORM=offscreen build/app/ui/kj_ui_screenshots docs/screenshots
