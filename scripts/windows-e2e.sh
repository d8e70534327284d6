#!/usr/bin/env bash
# The Windows programs under wine, judged by the Linux tools: an NTFS image made by mkntfs and
# filled through ntfs-3g (a long name, non-ASCII names, a hard link, a fragmented file, a
# folder) is converted to FAT32 by quorvex-cli.exe and back to NTFS by quorvex-to-ntfs.exe.
# fsck.fat and mtools judge the FAT32 volume, ntfsfix and ntfs-3g the NTFS one; the same
# image converted by the Linux build must give the same bytes except the serial, which comes
# from the clock. --keep-undo, undo and drop-undo under wine as well. A dry run and refusals (a wrong label, a missing partition, an image another
# run holds) leave the image byte-identical.
# Usage: windows-e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR (as scripts/build-windows.sh and
# scripts/build.sh make them).
set -euo pipefail
win=$(cd "${1:?windows build folder}" && pwd)
lin=$(cd "${2:?linux build folder}" && pwd)
cli_exe=$win/src/cli/quorvex-cli.exe
tontfs_exe=$win/src/app/quorvex-to-ntfs.exe
cli=$lin/src/cli/quorvex-cli

work=$(mktemp -d /tmp/qvx-win-e2e-XXXXXX)
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "${WINESERVER_STARTED:-}" ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A prefix of our own, kept for the run: wine starts in well under a second once it exists.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
t0=$(date +%s.%N)
wineboot -i >/dev/null 2>&1 || true
wineserver -p 60 && WINESERVER_STARTED=1
t1=$(date +%s.%N)
export MTOOLS_SKIP_CHECK=1

fail() { echo "windows-e2e: $*" >&2; exit 1; }
wrun() { wine "$@"; }

# The volume, filled the way a user would.
image=$work/source.img
truncate -s 64M "$image"
mkntfs -F -Q -q -L TRAVEL "$image" >/dev/null 2>&1
ntfs-3g "$image" "$mnt"
mkdir -p "$mnt/Ordner/Tiefer"
echo hallo >"$mnt/Überfahrt.txt"
echo "Grüße" >"$mnt/Ordner/Tiefer/Čeština – ελληνικά.txt"
head -c 300000 /dev/urandom >"$mnt/Ordner/random.bin"
ln "$mnt/Ordner/random.bin" "$mnt/hardlink.bin"
head -c 3000 /dev/urandom >"$mnt/a very long file name that goes well beyond eight dot three.text"
# Two files written in turns: each ends up in many runs.
for i in $(seq 1 24); do
  head -c 8192 /dev/urandom >>"$mnt/frag-a.bin"
  head -c 8192 /dev/urandom >>"$mnt/frag-b.bin"
done
(cd "$mnt" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/want.sums"
umount "$mnt"

# The same bytes for both builds; the Windows program gets a name outside ASCII.
wimage=$work/Überfahrt.img
limage=$work/linux.img
cp "$image" "$wimage"
cp "$image" "$limage"

# A dry run writes nothing.
wrun "$cli_exe" convert --dry-run "$wimage" >"$work/dry.out" 2>&1 || fail "the dry run failed: $(cat "$work/dry.out")"
cmp -s "$image" "$wimage" || fail "the dry run changed the image"

t2=$(date +%s.%N)
wrun "$cli_exe" convert --yes --log "$work/win.log" "$wimage" >"$work/win.out" 2>&1 \
  || fail "quorvex-cli.exe convert failed: $(tail -5 "$work/win.out")"
t3=$(date +%s.%N)
"$cli" convert --yes --log "$work/linux.log" "$limage" >"$work/linux.out" 2>&1 || fail "the Linux build's convert failed"

fsck.fat -n "$wimage" >"$work/fsck.out" 2>&1 || fail "fsck.fat: $(cat "$work/fsck.out")"
mdir -/ -i "$wimage" ::/ >/dev/null || fail "mtools cannot read the volume"
mtype -i "$wimage" "::/Überfahrt.txt" | grep -qx hallo || fail "mtools: the non-ASCII name is not there"
mkdir -p "$work/fat"
mcopy -s -i "$wimage" '::/*' "$work/fat/"
(cd "$work/fat" && find . -type f ! -name 'NTFSUNDO.BIN' -print0 | sort -z | xargs -0 sha256sum) >"$work/fat.sums"
diff "$work/want.sums" "$work/fat.sums" >/dev/null || fail "the FAT32 volume's files differ: $(diff "$work/want.sums" "$work/fat.sums" | head)"

# Byte for byte as the Linux build, but for the volume serial in the boot sector and its copies.
python3 - "$limage" "$wimage" <<'PY' || fail "the Windows and Linux results differ beyond the serial"
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
assert len(a) == len(b)
sa, sb = a[0x43:0x47], b[0x43:0x47]
bad = [d for d in range(len(a)) if a[d] != b[d] and
       not any(a[s:s + 4] == sa and b[s:s + 4] == sb for s in range(max(0, d - 3), d + 1))]
if bad:
    print("differing bytes at", [hex(x) for x in bad[:10]], file=sys.stderr)
    sys.exit(1)
PY

[ "$(wc -l <"$work/fat.sums")" -eq "$(wc -l <"$work/want.sums")" ] || fail "files are missing"
cp "$wimage" "$work/fat.img"

# And back to NTFS with quorvex-to-ntfs.exe.
t4=$(date +%s.%N)
wrun "$tontfs_exe" --force-unmount "$wimage" <<<"TRAVEL" >"$work/tontfs.out" 2>&1 \
  || fail "quorvex-to-ntfs.exe failed: $(tail -5 "$work/tontfs.out")"
t5=$(date +%s.%N)
ntfsfix -n "$wimage" >"$work/ntfsfix.out" 2>&1 || fail "ntfsfix -n: $(cat "$work/ntfsfix.out")"
ntfs-3g -o ro "$wimage" "$mnt"
(cd "$mnt" && find . -type f ! -name 'NTFSUNDO.BIN' -print0 | sort -z | xargs -0 sha256sum) >"$work/ntfs.sums"
umount "$mnt"
diff "$work/want.sums" "$work/ntfs.sums" >/dev/null || fail "the NTFS volume's files differ: $(diff "$work/want.sums" "$work/ntfs.sums" | head)"

# The way back: --keep-undo leaves the undo file, `undo` gives the NTFS volume back (its
# files as they were), and `drop-undo` leaves a FAT32 volume without it.
cp "$image" "$work/undo.img"
wrun "$cli_exe" convert --yes --keep-undo --log "$work/undo.log" "$work/undo.img" >"$work/undo1.out" 2>&1 \
  || fail "convert --keep-undo failed: $(tail -3 "$work/undo1.out")"
mdir -a -i "$work/undo.img" ::/NTFSUNDO.BIN >/dev/null 2>&1 || fail "--keep-undo left no NTFSUNDO.BIN"
cp "$work/undo.img" "$work/drop.img"
wrun "$cli_exe" undo --yes --log "$work/undo.log" "$work/undo.img" >"$work/undo2.out" 2>&1 \
  || fail "undo failed: $(tail -3 "$work/undo2.out")"
ntfsfix -n "$work/undo.img" >"$work/undo-fix.out" 2>&1 || fail "ntfsfix -n after undo: $(cat "$work/undo-fix.out")"
ntfs-3g -o ro "$work/undo.img" "$mnt"
(cd "$mnt" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/undo.sums"
umount "$mnt"
diff "$work/want.sums" "$work/undo.sums" >/dev/null || fail "after undo the files differ"
wrun "$cli_exe" drop-undo --yes --log "$work/undo.log" "$work/drop.img" >"$work/drop.out" 2>&1 \
  || fail "drop-undo failed: $(tail -3 "$work/drop.out")"
fsck.fat -n "$work/drop.img" >/dev/null 2>&1 || fail "fsck.fat after drop-undo"
if mdir -a -i "$work/drop.img" ::/NTFSUNDO.BIN >/dev/null 2>&1; then fail "drop-undo left NTFSUNDO.BIN"; fi

# Refusals leave the image as it was and say so in the exit code: a wrong label typed to
# quorvex-to-ntfs.exe, and a partition that is not there.
cp "$work/fat.img" "$work/refused.img"
if wrun "$tontfs_exe" "$work/refused.img" <<<"WRONG" >"$work/refused.out" 2>&1; then
  fail "a wrong label was taken"
fi
cmp -s "$work/fat.img" "$work/refused.img" || fail "a refused label changed the image"
if wrun "$cli_exe" convert --yes --partition 3 "$work/refused.img" >"$work/refused.out" 2>&1; then
  fail "a partition that is not there was converted"
fi
cmp -s "$work/fat.img" "$work/refused.img" || fail "a refused partition changed the image"

# The lock on an image: while one run waits at its question, another is refused, with the
# reason, and the image stays as it was.
cp "$image" "$work/held.img"
(sleep 4 | wine "$cli_exe" convert "$work/held.img" >"$work/held-first.out" 2>&1) &
holder=$!
for _ in $(seq 1 50); do
  grep -q 'in place?' "$work/held-first.out" 2>/dev/null && break
  sleep 0.1
done
if wrun "$cli_exe" convert --yes "$work/held.img" >"$work/held.out" 2>&1; then
  fail "a second run converted a volume the first one holds"
fi
grep -q "in use by another conversion" "$work/held.out" || fail "the second run told another reason: $(cat "$work/held.out")"
wait "$holder" || true
cmp -s "$image" "$work/held.img" || fail "the refused second run changed the image"

printf 'windows-e2e: wine start %.1f s, convert %.1f s, to-ntfs %.1f s\n' "$(echo "$t1 - $t0" | bc)" \
  "$(echo "$t3 - $t2" | bc)" "$(echo "$t5 - $t4" | bc)"
echo "1 passed, 0 failed"
