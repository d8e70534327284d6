#!/usr/bin/env bash
# Converting in place against the way users do it without an in-place tool: copy everything
# out through ntfs-3g, mkfs.fat, copy everything back with mtools. Both run in this one run on
# the same volume (2 GiB holding about 1 GiB in a few thousand files); prints both times and
# their ratio. Needs root (FUSE). Usage: bench/convert_vs_copy.sh [QUORVEX-CLI]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-}
if [ -z "$cli" ]; then
  "$top/scripts/build.sh" "$top/build-release" >/dev/null
  cli="$top/build-release/src/cli/quorvex-cli"
fi
work=$(mktemp -d /var/tmp/quorvex-bench.XXXXXX)
cleanup() { umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt" "$work/out"

echo "making a 2 GiB NTFS volume with about 1 GiB in 3000 files..." >&2
truncate -s 2G "$work/source.img"
mkntfs -q -F -f -c 4096 -L BENCH "$work/source.img" >/dev/null 2>&1
ntfs-3g "$work/source.img" "$work/mnt"
python3 - "$work/mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
block = os.urandom(1 << 20)
total = 0
for i in range(3000):
    d = os.path.join(root, f'folder{i % 40:02d}')
    os.makedirs(d, exist_ok=True)
    size = rng.choice([2_000, 40_000, 300_000, 700_000, 1_000_000])
    with open(os.path.join(d, f'file {i:04d} with a longer name.bin'), 'wb') as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    total += size
print(f'{total / 2**30:.2f} GiB in 3000 files', file=sys.stderr)
PY
umount "$work/mnt"
cp --sparse=always "$work/source.img" "$work/inplace.img"
cp --sparse=always "$work/source.img" "$work/copy.img"
sync

start=$(date +%s.%N)
"$cli" convert --yes "$work/inplace.img" 2>/dev/null
sync
inplace=$(echo "$(date +%s.%N) - $start" | bc)

start=$(date +%s.%N)
ntfs-3g -o ro "$work/copy.img" "$work/mnt"
cp -a "$work/mnt/." "$work/out/"
umount "$work/mnt"
mkfs.fat -F 32 -n BENCH "$work/copy.img" >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i "$work/copy.img" "$work/out"/* ::/
sync
copy=$(echo "$(date +%s.%N) - $start" | bc)

fsck.fat -n "$work/inplace.img" >/dev/null
printf 'in place (quorvex-cli convert):        %7.2f s\n' "$inplace"
printf 'copy out, mkfs.fat, copy back (mtools): %7.2f s\n' "$copy"
printf 'ratio copy / in place:                  %7.1f\n' "$(echo "$copy / $inplace" | bc -l)"
