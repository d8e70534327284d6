#!/usr/bin/env bash
# FAT32 to NTFS in place on a volume of a million files: the converter's peak memory against
# its goal, under 2 KiB a file plus the bitmaps (one bit a cluster for FAT's clusters in use and
# one for NTFS's $Bitmap), and its time. The volume is a sparse 4 GiB FAT32 image with 512-byte
# clusters: mkfs.fat lays it out and bench/fat_many_files.py writes the folders and the FAT
# directly (a million mtools calls would take hours). Peak memory is what /usr/bin/time -v says
# of the converter; the same converter on the same volume empty is measured beside it.
# Needs root (FUSE, for the spot check with ntfs-3g). Not part of CI.
# Usage: bench/to_ntfs_many.sh [QUORVEX-TO-NTFS] (FILES defaults to 1000000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
converter=${1:-}
if [ -z "$converter" ]; then
  cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$top/build-release" quorvex-to-ntfs >/dev/null
  converter="$top/build-release/src/app/quorvex-to-ntfs"
fi
files=${FILES:-1000000}
size=${SIZE:-4G}
work=$(mktemp -d /var/tmp/quorvex-bench-many.XXXXXX)
cleanup() { umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

# The peak resident set of the converter on IMAGE, in KiB; its seconds go to $work/seconds.
peak_kib() {
  local start
  start=$(date +%s.%N)
  printf '\n' | /usr/bin/time -v -o "$work/time.txt" "$converter" "$1" >"$work/out.txt" 2>&1 ||
    { cat "$work/out.txt" >&2; exit 1; }
  echo "$(date +%s.%N) - $start" | bc >"$work/seconds"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

make_volume() {
  truncate -s "$size" "$1"
  mkfs.fat -F 32 -s 1 --invariant "$1" >/dev/null
}

make_volume "$work/empty.img"
base_kib=$(peak_kib "$work/empty.img")
rm -f "$work/empty.img"

echo "making a $size FAT32 volume with $files files..." >&2
make_volume "$work/fat.img"
start=$(date +%s.%N)
python3 "$top/bench/fat_many_files.py" "$work/fat.img" "$files" 1000
echo "made in $(echo "$(date +%s.%N) - $start" | bc) s" >&2
clusters=$(python3 -c "
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
total = struct.unpack_from('<I', b, 32)[0]
data = struct.unpack_from('<H', b, 14)[0] + b[16] * struct.unpack_from('<I', b, 36)[0]
print((total - data) // b[13])" "$work/fat.img")

peak=$(peak_kib "$work/fat.img")
seconds=$(cat "$work/seconds")

# A spot check that it converted: ntfs-3g reads a file of the first and of the last folder.
ntfs-3g -o ro "$work/fat.img" "$work/mnt"
last=$(( (files - 1) / 1000 ))
grep -q 'file 0000000' "$work/mnt/folder 0000/file 0000000.txt"
printf -v lastname 'folder %04d/file %07d.txt' "$last" $(( (files - 1) % 1000 ))
grep -q "$(printf 'file %07d' $(( files - 1 )))" "$work/mnt/$lastname"
umount "$work/mnt"

bitmap_bytes=$(( 2 * clusters / 8 ))
goal_bytes=$(( files * 2048 + bitmap_bytes ))
peak_bytes=$(( peak * 1024 ))
added_bytes=$(( (peak - base_kib) * 1024 ))
printf 'files:                          %d (%d clusters of 512 bytes)\n' "$files" "$clusters"
printf 'conversion:                     %8.1f s\n' "$seconds"
printf 'peak memory, empty volume:      %8d KiB\n' "$base_kib"
printf 'peak memory, %d files:     %8d KiB\n' "$files" "$peak"
printf 'bitmaps (2 bits a cluster):     %8d KiB\n' $(( bitmap_bytes / 1024 ))
printf 'bytes a file, beyond the empty volume: %d; beyond the bitmaps: %d (goal: under 2048)\n' \
  $(( added_bytes / files )) $(( (peak_bytes - bitmap_bytes) / files ))
printf 'ratio peak / (2 KiB a file + bitmaps): %.2f (goal: under 1)\n' "$(echo "$peak_bytes / $goal_bytes" | bc -l)"
