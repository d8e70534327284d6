#!/usr/bin/env bash
# Cross-builds quorvex-cli.exe and quorvex-to-ntfs.exe for 64-bit Windows into $1 (default
# build-windows) with mingw-w64, after installing the cross compiler and wine (which runs the
# Windows tests here). Extra CMake options may follow the folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-windows}
shift || true

# googletest: its sources, for a build of the unit tests (-DQUORVEX_TESTS=ON).
# wine64 alone has no wine, wineboot or wineserver on PATH: those come with wine.
packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DQUORVEX_WERROR=ON -DQUORVEX_TESTS=OFF "$@" >/dev/null
ninja -C "$dir" quorvex-cli quorvex-to-ntfs
cp "$dir/src/cli/quorvex-cli.exe" "$dir/src/app/quorvex-to-ntfs.exe" "$dir/"
