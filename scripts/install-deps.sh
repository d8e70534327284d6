#!/usr/bin/env bash
# Installs everything Quorvex needs to build and test on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev bc
  libgtest-dev libgmock-dev libblkid-dev
  ntfs-3g dosfstools mtools sleuthkit attr e2fsprogs util-linux mount fdisk python3 gzip
  qt6-base-dev qt6-base-dev-tools libqt6test6 fonts-wine
  zlib1g-dev xdg-utils unzip libxcb1-dev pkg-config
  dpkg-dev file lintian man-db
  # The menu entry starts the wizard through pkexec, which needs an agent to ask for the password.
  pkexec lxpolkit
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
