#!/usr/bin/env bash
# How a conversion scales with the number of files and with the volume size. Builds NTFS
# volumes with many small files, sparse volumes of up to 2 TiB with a few files, and a volume
# whose data is copied before the commit (hard links), converts each three times (SCALE_RUNS) and prints the
# median of each figure beside its goal:
#   KiB/file   peak RSS less one FAT, per file (goal: at most 2);
#   whole/dd   the whole run against dd writing both FATs' bytes with fsync, measured right
#              after it (goal for the volumes with few files: at most 4);
#   commit/dd  the commit alone (journal, both FATs, flushes, read-back; from the run's log);
#   moves/dd   the writes before the commit and their flush on a volume whose data is copied
#              (as moved data is), against dd copying as many bytes with fsync (goal: at most 1.5);
#   scan/ls    the scan (start to 38% on the bar) against `quorvex-cli ls` on the same volume;
#   silence    the longest time the progress on a terminal stayed still (the longest of the runs);
#   bar-time   the largest difference between the bar's fraction and the fraction of the
#              run's time gone by (`--progress=lines`), the median of the runs;
#   bar-worst  and the largest of the runs.
# Every result is checked with fsck.fat -n. Needs root (ntfs-3g); the images are sparse files in
# a temporary folder ($TMPDIR or /var/tmp), removed at the end.
#
# Usage: bench/scale.sh [--quick] [QUORVEX-CLI]
#   --quick: small volumes only (a sampled run that takes seconds).
# SCALE_SETS may name a subset: "files10k files100k files300k big20k copies2g sparse64g reloc300g sparse256g sparse1t sparse2t".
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
  sets=${SCALE_SETS:-"files1k big1k copies256m sparse4g"}
else
  sets=${SCALE_SETS:-"files10k files100k files300k big20k copies2g sparse64g reloc300g sparse256g sparse1t sparse2t"}
fi
runs=${SCALE_RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quorvex-scale.XXXXXX")
cleanup() { mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

# make_volume IMAGE SIZE CLUSTER FILES BYTES [LINKS] [PER_FOLDER]: an NTFS volume with FILES files
# of BYTES bytes in folders of PER_FOLDER (1000), all written by one process through one ntfs-3g
# mount; with LINKS=1
# each file has a second name (a hard link), whose data the conversion copies before its commit
# the way it moves data when the cluster grows (the same reads and writes).
make_volume() {
  truncate -s "$2" "$1"
  mkntfs -q -Q -F -c "$3" -L SCALE "$1" >/dev/null 2>&1
  ntfs-3g -o big_writes "$1" "$work/mnt"
  python3 - "$work/mnt" "$4" "$5" "${6:-0}" "${7:-1000}" <<'PY'
import os, sys
root, count, size, links, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1', int(sys.argv[5])
block = os.urandom(size)
for i in range(count):
    d = os.path.join(root, f'folder{i // per:04d}')
    if i % per == 0:
        os.mkdir(d)
    path = os.path.join(d, f'file {i:07d}.bin')
    with open(path, 'wb') as f:
        f.write(block)
    if links:
        os.link(path, path + '.link')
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
if lines and end > 0:
    t, f, text = max(lines, key=lambda line: abs(line[1] - line[0] / end))
    print(f'  farthest: bar {f:.3f} at {t / end:.3f} of the time ({text}), run {end:.2f} s', file=sys.stderr)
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

# Seconds and MiB of a step, from the time lines of a run's log: "STEP took S s, M MiB".
step() {
  python3 - "$1" "$2" <<'PY'
import re, sys
log, name = sys.argv[1], sys.argv[2]
found = None
for line in open(log, errors='replace'):
    m = re.search(r'time: (.*) took ([0-9.]+) s, ([0-9.]+) MiB', line)
    if m and m.group(1) == name:
        found = (m.group(2), m.group(3))
print(*(found or ('0', '0')))
PY
}

printf '%-11s %8s %9s %14s %14s %10s %15s %8s %8s %8s %s\n' volume files 'us/file' 'KiB/file (<=2)' 'whole/dd (<=4)' 'commit/dd' \
  'moves/dd (<=1.5)' 'scan/ls' 'silence' 'bar-time' 'bar-worst' fsck
for set in $sets; do
  img="$work/$set.img"
  reloc=0
  case $set in
    files1k)    make_volume "$img" 1G 4096 1000 3000; files=1000 ;;
    big1k)      make_volume "$img" 1G 65536 1000 3000; files=1000 ;;
    copies256m) make_volume "$img" 256M 4096 30 1000000 1; files=60; reloc=1 ;;
    sparse4g)   make_volume "$img" 4G 4096 10 3000; files=10 ;;
    files10k)   make_volume "$img" 1G 4096 10000 3000; files=10000 ;;
    files100k)  make_volume "$img" 4G 4096 100000 3000; files=100000 ;;
    files300k)  make_volume "$img" 8G 4096 300000 3000; files=300000 ;;
    big20k)     make_volume "$img" 4G 65536 20000 3000; files=20000 ;;
    copies2g)   make_volume "$img" 2G 4096 300 1000000 1; files=600; reloc=1 ;;
    sparse64g)  make_volume "$img" 64G 4096 10 3000; files=10 ;;
    # 512-byte clusters grow to 8 KiB. ntfs-3g starts each file on a 4 KiB boundary; with folders
    # of 50 it starts half of them between two new clusters (checked with istat), and those move
    reloc300g)  make_volume "$img" 300G 512 300 1052672 0 50; files=300; reloc=1 ;;
    sparse256g) make_volume "$img" 256G 4096 10 3000; files=10 ;;
    sparse1t)   make_volume "$img" 1T 4096 10 3000; files=10 ;;
    sparse2t)   make_volume "$img" $(( (2 << 40) - (1 << 20) )) 4096 10 3000; files=10 ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
  sync
  timed "$work/ls.t" "$cli" ls "$img"
  read -r _ scan_s _ _ < <(on_terminal "$cli" convert --dry-run --progress=lines "$img")
  : >"$work/runs"
  fsck=ok
  for run in $(seq "$runs"); do
    cp --sparse=always "$img" "$img.run"
    # Nothing of the volume in the page cache, as on a stick just plugged in: otherwise what
    # making and copying the image left there decides how fast the run reads.
    sync
    echo 3 >/proc/sys/vm/drop_caches
    rm -f "$work/run.log"
    # Timed as a whole, with the progress a terminal would get, so that the bar is measured on
    # every run.
    read -r silence _ _ bar_gap < <(on_terminal /usr/bin/time -f '%e %M' -o "$work/conv.t" \
      "$cli" convert --log "$work/run.log" --yes --progress=lines "$img.run")
    fsck.fat -n "$img.run" >"$work/fsck.log" 2>&1 || fsck=FAILED
    fat=$(fat_bytes "$img.run")
    # The references, right after the run: the FAT bytes written with dd and fsync; for a volume
    # whose data is copied, as many bytes as the run wrote before its commit copied with dd.
    /usr/bin/time -f '%e %M' -o "$work/dd.t" dd if=/dev/zero of="$work/dd.img" bs=4M count=$(( fat / 4194304 + 1 )) \
      conv=fsync status=none
    rm -f "$work/dd.img"
    read -r commit_s _ < <(step "$work/run.log" "the commit")
    read -r writes_s moved_mib < <(step "$work/run.log" "the writes before the commit")
    read -r flush_s _ < <(step "$work/run.log" "the flush before the read-back")
    copy_s=0
    if [ "$reloc" = 1 ]; then
      # dd copies as many bytes of data (not of the image's holes, which cost no reads) from the
      # disk, as the run did.
      blocks=$(python3 -c "import math; print(max(1, math.ceil($moved_mib / 4)))")
      dd if=/dev/urandom of="$work/src.bin" bs=4M count="$blocks" status=none
      sync
      echo 3 >/proc/sys/vm/drop_caches
      /usr/bin/time -f '%e' -o "$work/copy.t" dd if="$work/src.bin" of="$work/dd.img" bs=4M conv=fsync status=none
      rm -f "$work/dd.img" "$work/src.bin"
      read -r copy_s <"$work/copy.t"
    fi
    rm -f "$img.run"
    read -r conv_s conv_k <"$work/conv.t"; read -r dd_s _ <"$work/dd.t"
    echo "$conv_s $conv_k $dd_s $commit_s $writes_s $flush_s $copy_s $fat $silence $bar_gap" >>"$work/runs"
  done
  rm -f "$img"
  read -r ls_s _ <"$work/ls.t"
  python3 - "$set" "$files" "$ls_s" "$scan_s" "$fsck" "$reloc" "$work/runs" <<'PY'
import statistics, sys
s, files, ls, scan, fsck, reloc, runs = sys.argv[1:]
files, ls, scan, reloc = int(files), float(ls), float(scan), reloc == '1'
rows = [list(map(float, line.split())) for line in open(runs) if line.strip()]
med = lambda xs: statistics.median(xs) if xs else 0
ratio = lambda a, b: a / b if b > 0 else 0
conv = med([r[0] for r in rows])
rss = med([r[1] for r in rows])
fat = rows[0][7]
whole = med([ratio(r[0], r[2]) for r in rows])
commit = med([ratio(r[3], r[2]) for r in rows])
moved = med([ratio(r[4] + r[5], r[6]) for r in rows]) if reloc else 0
per_file_kib = max(rss - fat / 2 / 1024, 0) / files   # what is left once the one FAT in memory is taken off
show = lambda v: f'{v:.2f}' if v > 0 else '-'
print(f'{s:<11} {files:>8} {conv / files * 1e6:>9.1f} {per_file_kib:>14.2f} {whole:>14.2f} {commit:>10.2f} '
      f'{show(moved):>15} {show(ratio(scan, ls)):>8} {max(r[8] for r in rows):>8.2f} {med([r[9] for r in rows]):>8.3f} '
      f'{max(r[9] for r in rows):>9.3f} {fsck}')
PY
done
echo "Each figure is the median of $runs runs, each ratio taken against its reference measured right after the run." >&2
