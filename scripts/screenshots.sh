#!/usr/bin/env bash
# Renders every page of the wizard (home, both volume lists and the empty one, the execution
# page before, during and after a conversion and in the FAT-to-NTFS direction) and the error
# report window with its contents dialog to PNG files, headless.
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
ls "$out"/*.png
