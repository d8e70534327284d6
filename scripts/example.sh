#!/usr/bin/env bash
# The main job on a built-in example: installs what it needs, builds quorvex-cli, converts the
# bundled NTFS volume to FAT32 in place and shows the result as other tools see it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build-release"
cli="$top/build-release/src/cli/quorvex-cli"
work=$(mktemp -d /tmp/quorvex-example.XXXXXX)
trap 'rm -rf "$work"' EXIT
gzip -dc "$top/examples/ntfs-example.img.gz" > "$work/volume.img"

echo "== The NTFS example volume, as quorvex-cli reads it"
"$cli" ls "$work/volume.img"
echo
echo "== What the conversion will do (a dry run writes nothing)"
"$cli" convert --dry-run "$work/volume.img"
echo
echo "== Converting in place"
"$cli" convert --yes "$work/volume.img"
echo
echo "== The FAT32 volume, as mtools lists it"
MTOOLS_SKIP_CHECK=1 mdir -/ -i "$work/volume.img" ::
echo
echo "== fsck.fat -n"
fsck.fat -n "$work/volume.img"
