#!/usr/bin/env bash
# The main job on a built-in example: installs what it needs, builds quorvex-cli, and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build-release"
cli="$top/build-release/src/cli/quorvex-cli"
work=$(mktemp -d /tmp/quorvex-example.XXXXXX)
trap 'rm -rf "$work"' EXIT
gzip -dc "$top/examples/ntfs-example.img.gz" > "$work/volume.img"
echo "== the NTFS example volume, as quorvex-cli reads it"
"$cli" ls "$work/volume.img"
