#!/usr/bin/env bash
# FAT32 to NTFS in place against the two ways to compare it with, all in this one run on the
# same volume (2 GiB FAT32 holding about 1 GiB in 3000 files):
#   - the copy way: mkntfs on a second image and every file copied onto it through ntfs-3g;
#   - dd writing as many bytes as the converter's NTFS metadata takes (its floor).
# Prints the times, their ratios beside the goals (at least 50x the copy way, within 3x dd)
# and the converter's peak memory per file (goal: under 2 KiB a file, bitmaps included).
# Needs root (FUSE). Usage: bench/to_ntfs.sh [QUORVEX-TO-NTFS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
converter=${1:-}
if [ -z "$converter" ]; then
  "$top/scripts/build.sh" "$top/build-release" >/dev/null
  converter="$top/build-release/src/app/quorvex-to-ntfs"
fi
files=3000
work=$(mktemp -d /var/tmp/quorvex-bench.XXXXXX)
cleanup() { umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt" "$work/src"
export MTOOLS_SKIP_CHECK=1

echo "making a 2 GiB FAT32 volume with about 1 GiB in $files files..." >&2
python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
block = os.urandom(1 << 20)
total = 0
for i in range(count):
    d = os.path.join(root, f'folder{i % 40:02d}')
    os.makedirs(d, exist_ok=True)
    size = rng.choice([2_000, 40_000, 300_000, 700_000, 700_000])
    with open(os.path.join(d, f'file {i:04d} with a longer name.bin'), 'wb') as f:
        f.write(block[:size])
    total += size
print(f'{total / 2**30:.2f} GiB in {count} files', file=sys.stderr)
PY
truncate -s 2G "$work/fat.img"
mkfs.fat -F 32 -s 8 -n BENCH "$work/fat.img" >/dev/null
mcopy -s -Q -m -i "$work/fat.img" "$work/src"/* ::/
sync

# The converter's peak memory on the same volume empty: what files add is measured against it.
truncate -s 2G "$work/empty.img"
mkfs.fat -F 32 -s 8 -n BENCH "$work/empty.img" >/dev/null
printf 'BENCH\n' | /usr/bin/time -f '%M' -o "$work/rss0" "$converter" "$work/empty.img" >/dev/null
base_kib=$(cat "$work/rss0")
rm -f "$work/empty.img"

# The converter: its own time, and its peak memory.
start=$(date +%s.%N)
printf 'BENCH\n' | /usr/bin/time -f '%M' -o "$work/rss" "$converter" "$work/fat.img" >/dev/null
inplace=$(echo "$(date +%s.%N) - $start" | bc)
peak_kib=$(cat "$work/rss")

# The NTFS metadata it wrote: every system file (and folder index) as ntfs-3g shows it.
ntfs-3g -o ro,show_sys_files "$work/fat.img" "$work/mnt"
diff -r -x '$*' "$work/src" "$work/mnt" >/dev/null || { echo "converted volume differs from its source" >&2; exit 1; }
meta=$(du -s --block-size=1 --apparent-size "$work/mnt"/\$MFT "$work/mnt"/\$MFTMirr "$work/mnt"/\$LogFile \
  "$work/mnt"/\$Bitmap "$work/mnt"/\$UpCase "$work/mnt"/\$AttrDef | awk '{s += $1} END {print s}')
umount "$work/mnt"

# dd writing the same number of bytes, flushed as the converter flushes.
truncate -s 2G "$work/dd.img"
start=$(date +%s.%N)
dd if=/dev/urandom of="$work/dd.img" bs=1M count=$(( (meta + (1 << 20) - 1) >> 20 )) conv=fsync,notrunc status=none
ddtime=$(echo "$(date +%s.%N) - $start" | bc)

# The copy way.
truncate -s 2G "$work/copy.img"
start=$(date +%s.%N)
mkntfs -Q -F -c 4096 -L BENCH "$work/copy.img" >/dev/null 2>&1
ntfs-3g "$work/copy.img" "$work/mnt"
cp -a "$work/src/." "$work/mnt/"
umount "$work/mnt"
sync
copy=$(echo "$(date +%s.%N) - $start" | bc)

printf 'in place (quorvex-to-ntfs):               %8.2f s\n' "$inplace"
printf 'copy way (mkntfs, cp through ntfs-3g):    %8.2f s\n' "$copy"
printf 'dd of its %d MiB of metadata:              %8.2f s\n' "$(( meta >> 20 ))" "$ddtime"
printf 'ratio copy way / in place:                %8.1f   (goal: at least 50)\n' "$(echo "$copy / $inplace" | bc -l)"
printf 'ratio in place / dd:                      %8.1f   (goal: at most 3)\n' "$(echo "$inplace / $ddtime" | bc -l)"
printf 'peak memory:                              %8d KiB (%d KiB empty), %d bytes a file (goal: under 2048)\n' \
  "$peak_kib" "$base_kib" "$(( (peak_kib - base_kib) * 1024 / files ))"
