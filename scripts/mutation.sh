#!/usr/bin/env bash
# Runs the mutation test (damaged copies of one NTFS volume, converted by quorvex-cli and judged
# by ntfs-3g, fsck.fat and mtools) against the quorvex-cli of a build directory.
#
#   scripts/mutation.sh BUILD_DIR [VARIANTS]
#
# BUILD_DIR   a build directory holding src/cli/quorvex-cli (ninja -C BUILD_DIR quorvex-cli)
# VARIANTS    e.g. 17 or 3,17,40-45 (default: all)
#
# The test program is BUILD_DIR's own tests/test_cli when it has the test, otherwise this
# worktree's build/tests/test_cli (TEST_BUILD=DIR picks another). Failing variants are kept as
# images in KEEP_DIR when it is set. Needs root and FUSE. Ends with the failing variants.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cli="$build/src/cli/quorvex-cli"
if [ ! -x "$cli" ]; then
  echo "no $cli; build it first: ninja -C $build quorvex-cli" >&2
  exit 2
fi
tests=${TEST_BUILD:-}
if [ -z "$tests" ]; then
  if [ -x "$build/tests/test_cli" ] && "$build/tests/test_cli" --gtest_list_tests 2>/dev/null | grep -q '^Mutation\.'; then
    tests=$build
  else
    tests=$top/build
  fi
fi
if [ ! -x "$tests/tests/test_cli" ]; then
  echo "no $tests/tests/test_cli; build it first: ninja -C $tests test_cli" >&2
  exit 2
fi

export QUORVEX_MUTATION_CLI="$cli"
if [ $# -eq 2 ]; then
  export QUORVEX_MUTATION_VARIANTS="$2"
fi
if [ -n "${KEEP_DIR:-}" ]; then
  export QUORVEX_MUTATION_KEEP="$KEEP_DIR"
fi
unset QUORVEX_SKIP_MUTATION
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

log=$(mktemp /tmp/qvx-mutation-XXXXXX.log)
status=0
"$tests/tests/test_cli" --gtest_filter='Mutation.*' 2>&1 | tee "$log" || status=$?
echo
echo "failing variants (full output in $log):"
grep -E '^\[mutation[ 0-9]*\].*FAIL' "$log" || echo "none"
exit "$status"
