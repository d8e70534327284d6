#!/usr/bin/env bash
# Renders every page of the wizard (home, both volume lists and the empty one, the execution
# page before, during and after a conversion, refused by its plan, in the FAT-to-NTFS direction
# with the way back offered), the box of a start without administrator rights, the window at
# scale 2 on a 1280 x 800 screen, and the error report window with its contents dialog to PNG
# files, headless.
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=${2:-$top/docs/screenshots}
[ -x "$build/tests/test_ui" ] && [ -x "$build/tests/test_report" ] ||
  { cmake -S "$top" -B "$build" -G Ninja && ninja -C "$build" test_ui test_report; }
mkdir -p "$out"
for t in test_ui test_report; do
  QT_QPA_PLATFORM=offscreen QUORVEX_SCREENSHOTS="$out" "$build/tests/$t" --gtest_filter='Screenshots.*'
done
# A 1280 x 800 screen at scale 2: 640 x 400 of the program's pixels.
screen=$(mktemp --suffix=.json)
trap 'rm -f "$screen"' EXIT
printf '{"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 800}]}\n' >"$screen"
QT_QPA_PLATFORM="offscreen:configfile=$screen" QT_SCALE_FACTOR=2 QUORVEX_SCREENSHOTS="$out" \
  "$build/tests/test_ui" --gtest_filter='Screenshots.SmallScreen'
ls "$out"/*.png
