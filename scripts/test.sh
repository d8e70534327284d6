#!/usr/bin/env bash
# Installs what the tests need, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Needs root (loop devices, FUSE mounts).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"

build="$top/build-test"
"$top/scripts/build.sh" "$build" -DQUORVEX_SANITIZE=ON -DQUORVEX_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j2 --timeout 900)
# Where the tests' time goes, slowest first (CTest keeps each test's last time in seconds).
echo "slowest tests (seconds):"
# The last step reads all of its input: a `head` that stops early would leave sort writing into a
# closed pipe, and under pipefail its SIGPIPE would end the whole run.
awk '/^---/ {exit} NF == 3 {printf "%8.1f  %s\n", $3, $1}' "$build/Testing/Temporary/CTestCostData.txt" | sort -rn | awk 'NR <= 15'
echo "build and tests took $SECONDS s so far"

# The reader against arbitrary bytes, briefly.
if [ -x "$top/fuzz/run.sh" ]; then
  "$top/fuzz/run.sh"
fi

# The Debian package: a release build, lintian, installed into a scratch root and run there.
# Its build is work for the processors while the end-to-end runs below mostly wait on the disk,
# so it runs beside them; its output comes at the end.
package_log=$(mktemp /tmp/qvx-package-test-XXXXXX)
"$top/scripts/package-test.sh" "$top/build-package" >"$package_log" 2>&1 &
package_pid=$!

# End to end: real NTFS volumes converted by the command line, judged by other tools.
shared=${QUORVEX_SHARED:-$top/../shared}
if [ -x "$top/scripts/acceptance.sh" ]; then
  "$top/scripts/acceptance.sh" "$build/src/cli/quorvex-cli" "$shared"
fi
# The way back: the same volumes converted with --keep-undo and turned back into NTFS.
if [ -x "$top/scripts/undo-roundtrip.sh" ]; then
  "$top/scripts/undo-roundtrip.sh" "$build/src/cli/quorvex-cli" "$shared"
fi
# Windows: the engine and both command-line programs cross-built with mingw-w64, the unit tests
# that build for it and the end-to-end run under wine, judged by the Linux tools.
win_build="$top/build-windows-test"
"$top/scripts/build-windows.sh" "$win_build" -DQUORVEX_TESTS=ON
ninja -C "$win_build"
(cd "$win_build" && ctest --output-on-failure --timeout 600)
"$top/scripts/windows-e2e.sh" "$win_build" "$build"
echo "with the Windows build and tests, $SECONDS s so far"
package_status=0
wait "$package_pid" || package_status=$?
cat "$package_log"
rm -f "$package_log"
if [ "$package_status" -ne 0 ]; then
  echo "package test failed (exit $package_status)" >&2
  exit 1
fi
echo "all tests passed in $SECONDS s"
