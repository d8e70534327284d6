#!/usr/bin/env bash
# Builds the Debian package (quorvex_VERSION_ARCH.deb) from a release build without the tests,
# into $1 (default build-package), and checks it with lintian: any error fails the script. The
# package's path is the last line on stdout.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-package}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr "${@:2}" >/dev/null
ninja -C "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/quorvex_*.deb | head -n1)
# Errors fail; warnings are shown (on stderr: stdout names the package, last).
lintian --fail-on error "$deb" >&2 || { echo "lintian found errors in $deb" >&2; exit 1; }
echo "$deb"
