#!/usr/bin/env bash
# Renders every page of the wizard (home, both volume lists, the execution page before, during
# and after a conversion) to PNG files, headless. Usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=${2:-$top/docs/screenshots}
[ -x "$build/tests/test_ui" ] || { cmake -S "$top" -B "$build" -G Ninja && ninja -C "$build" test_ui; }
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen QUORVEX_SCREENSHOTS="$out" "$build/tests/test_ui" --gtest_filter='Screenshots.*'
ls "$out"/*.png
