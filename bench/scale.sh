#!/usr/bin/env bash
# How a conversion scales with the number of files and with the volume size. Builds NTFS
# volumes with many small files and sparse volumes of up to 2 TiB with a few files, converts
# each, and prints per volume: time and peak RSS per file; the scan against `quorvex-cli ls`
# on the same volume (the scan is timed from the start to the planning's text); the commit
# (its text to the end: flushes, journal, both FATs, boot records, read-back) against dd
# writing the same FAT bytes with fsync; the longest time the progress lines stayed still; and
# how far the bar strayed from the time gone by (`--progress=lines`). Every result is
# checked with fsck.fat -n. Needs root (ntfs-3g); the images are sparse files in a temporary
# folder ($TMPDIR or /var/tmp), removed at the end.
#
# Usage: bench/scale.sh [--quick] [QUORVEX-CLI]
#   --quick: small volumes only (a sampled run that takes seconds).
# SCALE_SETS may name a subset: "files10k files100k files300k big20k sparse64g reloc1g sparse256g sparse1t sparse2t".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
cli=${1:-}
if [ -z "$cli" ]; then
  cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$top/build-release" quorvex-cli >/dev/null
  cli="$top/build-release/src/cli/quorvex-cli"
fi
if [ "$quick" = 1 ]; then
  sets=${SCALE_SETS:-"files1k big1k sparse4g"}
else
  sets=${SCALE_SETS:-"files10k files100k files300k big20k sparse64g reloc1g sparse256g sparse1t sparse2t"}
fi
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quorvex-scale.XXXXXX")
cleanup() { mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

# make_volume IMAGE SIZE CLUSTER FILES BYTES: an NTFS volume with FILES files of BYTES bytes in
# folders of 1000, all written by one process through one ntfs-3g mount.
make_volume() {
  truncate -s "$2" "$1"
  mkntfs -q -Q -F -c "$3" -L SCALE "$1" >/dev/null 2>&1
  ntfs-3g -o big_writes "$1" "$work/mnt"
  python3 - "$work/mnt" "$4" "$5" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(size)
for i in range(count):
    d = os.path.join(root, f'folder{i // 1000:04d}')
    if i % 1000 == 0:
        os.mkdir(d)
    with open(os.path.join(d, f'file {i:07d}.bin'), 'wb') as f:
        f.write(block)
PY
  umount "$work/mnt"
}

# timed OUT CMD...: runs CMD, writes "seconds maxrss_kib" to OUT.
timed() {
  local out=$1; shift
  /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>&1
}

# Runs CMD (a convert with --progress=lines) and prints four figures: the longest pause in its
# progress lines in seconds, when the scan ended (the planning's text first shown), how long
# it took from the commit's text ("Process the Fat Table in the FAT32.") to the end, and the
# largest difference between the bar's fraction and the fraction of the run's time gone by.
on_terminal() {
  python3 - "$@" <<'PY'
import re, subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
lines = []
for raw in p.stderr:
    m = re.match(rb'PROGRESS (\d+\.\d+) (.*)', raw.rstrip(b'\n'))
    if m:
        lines.append((time.monotonic() - start, float(m.group(1)), m.group(2).decode('utf-8', 'replace')))
p.wait()
end = time.monotonic() - start
longest, last = 0.0, 0.0
for t, _, _ in lines:
    longest, last = max(longest, t - last), t
longest = max(longest, end - last)
scanned = next((t for t, _, text in lines if text and not text.startswith('Initialize')), 0)
committing = next((t for t, _, text in lines if text == 'Process the Fat Table in the FAT32.'), None)
gap = max((abs(f - t / end) for t, f, _ in lines), default=0) if end > 0 else 0
# Where each step began, in the run's time and on the bar, for the reader.
steps = [(text, t / end, f) for i, (t, f, text) in enumerate(lines) if end > 0 and text and (i == 0 or lines[i - 1][2] != text)]
print('  steps: ' + '; '.join(f'{text} at {t:.3f} of the time, bar {f:.3f}' for text, t, f in steps), file=sys.stderr)
print(f'{longest:.2f} {scanned:.3f} {end - committing if committing is not None else 0:.3f} {gap:.3f}')
PY
}

# The FAT bytes of a FAT32 image: both copies.
fat_bytes() {
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    b = f.read(512)
bps, = struct.unpack_from('<H', b, 11)
fats = b[16]
size, = struct.unpack_from('<I', b, 36)
print(bps * fats * size)
PY
}

printf '%-11s %8s %10s %10s %9s %8s %9s %8s %8s %s\n' volume files 'us/file' 'KiB/file' 'peak MiB' 'scan/ls' 'fat/dd' 'silence' 'bar-time' fsck
for set in $sets; do
  img="$work/$set.img"
  case $set in
    files1k)    make_volume "$img" 1G 4096 1000 3000; files=1000 ;;
    big1k)      make_volume "$img" 1G 65536 1000 3000; files=1000 ;;
    sparse4g)   make_volume "$img" 4G 4096 10 3000; files=10 ;;
    files10k)   make_volume "$img" 1G 4096 10000 3000; files=10000 ;;
    files100k)  make_volume "$img" 4G 4096 100000 3000; files=100000 ;;
    files300k)  make_volume "$img" 8G 4096 300000 3000; files=300000 ;;
    big20k)     make_volume "$img" 4G 65536 20000 3000; files=20000 ;;
    sparse64g)  make_volume "$img" 64G 4096 10 3000; files=10 ;;
    reloc1g)    make_volume "$img" 1G 512 1000 200000; files=1000 ;;  # the FAT32 cluster grows: data moves
    sparse256g) make_volume "$img" 256G 4096 10 3000; files=10 ;;
    sparse1t)   make_volume "$img" 1T 4096 10 3000; files=10 ;;
    sparse2t)   make_volume "$img" $(( (2 << 40) - (1 << 20) )) 4096 10 3000; files=10 ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
  sync
  timed "$work/ls.t" "$cli" ls "$img"
  read -r _ scan_s _ _ < <(on_terminal "$cli" convert --dry-run --progress=lines "$img")
  cp --sparse=always "$img" "$img.2"
  sync
  read -r silence _ commit_s bar_gap < <(on_terminal "$cli" convert --yes --progress=lines "$img.2")
  rm -f "$img.2"
  timed "$work/conv.t" "$cli" convert --yes "$img"
  fsck=ok
  fsck.fat -n "$img" >"$work/fsck.log" 2>&1 || fsck=FAILED
  fat=$(fat_bytes "$img")
  rm -f "$img"
  # The reference for the FAT write: the same bytes written with dd and fsync, next to it.
  /usr/bin/time -f '%e %M' -o "$work/dd.t" dd if=/dev/zero of="$work/dd.img" bs=4M count=$(( fat / 4194304 + 1 )) \
    conv=fsync status=none
  rm -f "$work/dd.img"
  read -r ls_s _ <"$work/ls.t"; read -r conv_s conv_k <"$work/conv.t"; read -r dd_s _ <"$work/dd.t"
  python3 - "$set" "$files" "$ls_s" "$scan_s" "$conv_s" "$conv_k" "$dd_s" "$silence" "$fsck" "$fat" "$commit_s" "$bar_gap" <<'PY'
import sys
s, files, ls, scan, conv, rss, dd, silence, fsck, fat, commit, gap = sys.argv[1:]
files, ls, scan, conv, rss, dd, fat, commit = int(files), float(ls), float(scan), float(conv), int(rss), float(dd), int(fat), float(commit)
ratio = lambda a, b: f'{a / b:.1f}' if b > 0 else '-'
per_file_kib = max(rss - fat / 2 / 1024, 0) / files   # what is left once the one FAT in memory is taken off
print(f'{s:<11} {files:>8} {conv / files * 1e6:>10.1f} {per_file_kib:>10.2f} {rss / 1024:>9.0f} '
      f'{ratio(scan, ls):>8} {ratio(commit, dd):>9} {silence:>8} {gap:>8} {fsck}')
PY
done
echo "KiB/file: peak RSS less one FAT, per file. scan/ls: the scan (start to the planning's text) against quorvex-cli ls. fat/dd:" \
     "the commit (its text to the end: flushes, journal, both FATs, boot records, read-back) against dd writing both FATs with" \
     "fsync. silence: the longest pause between progress lines. bar-time: the largest difference between the bar's fraction" \
     "and the fraction of the run's time gone by." >&2
