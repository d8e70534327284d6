#!/usr/bin/env bash
# The Windows programs under wine, judged by the Linux tools: an NTFS image made by mkntfs and
# filled through ntfs-3g (a long name, non-ASCII names, a hard link, a fragmented file, a
# folder) is converted to FAT32 by quorvex-cli.exe and back to NTFS by quorvex-to-ntfs.exe, as
# are FAT12 and FAT16 volumes mkfs.fat made.
# fsck.fat and mtools judge the FAT32 volume, ntfsfix and ntfs-3g the NTFS one; the same
# image converted by the Linux build must give the same bytes except the serial, which comes
# from the clock. --keep-undo, undo and drop-undo under wine as well. A dry run and refusals (a wrong label, a missing partition, an image another
# run holds) leave the image byte-identical.
# Usage: windows-e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR (as scripts/build-windows.sh and
# scripts/build.sh make them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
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

# Two images the same but for the volume serial (four bytes after the boot sector's 0x29 at
# 0x43, in the boot sector of the volume and its copies), whose value each image's first
# boot sector names.
same_but_serial=$(cat <<'PY'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
assert len(a) == len(b)
base = 0
if a[0x52:0x57] != b'FAT32':
    # A whole disk: the volume of its first partition, from the MBR or the GPT's first entry.
    if a[0x1C2] == 0xEE:
        base = int.from_bytes(a[1024 + 0x20:1024 + 0x28], 'little') * 512
    else:
        base = int.from_bytes(a[0x1C6:0x1CA], 'little') * 512
sa, sb = a[base + 0x43:base + 0x47], b[base + 0x43:base + 0x47]
bad = []
for block in range(0, len(a), 4096):
    if a[block:block + 4096] == b[block:block + 4096]:
        continue
    for d in range(block, min(len(a), block + 4096)):
        if a[d] != b[d] and not any(a[s:s + 4] == sa and b[s:s + 4] == sb for s in range(max(0, d - 3), d + 1)):
            bad.append(d)
if bad:
    print("differing bytes at", [hex(x) for x in bad[:10]], file=sys.stderr)
    sys.exit(1)
PY
)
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
python3 - "$limage" "$wimage" <<<"$same_but_serial" || fail "the Windows and Linux results differ beyond the serial"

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

# FAT12 and FAT16 volumes mkfs.fat made and mtools filled, to NTFS by quorvex-to-ntfs.exe,
# judged by ntfsfix and ntfs-3g.
for bits in 12 16; do
  fat=$work/fat$bits.img
  rm -f "$fat"
  mkfs.fat -F "$bits" -n "SMALL$bits" -C "$fat" $((bits == 12 ? 4096 : 24576)) >/dev/null
  mkdir -p "$work/src$bits/Ordner"
  echo "zwölf oder sechzehn" >"$work/src$bits/Ordner/Größe.txt"
  head -c 70000 /dev/urandom >"$work/src$bits/random.bin"
  mcopy -s -i "$fat" "$work/src$bits/"* ::/
  (cd "$work/src$bits" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/want$bits.sums"
  wrun "$tontfs_exe" "$fat" <<<"SMALL$bits" >"$work/tontfs$bits.out" 2>&1 \
    || fail "FAT$bits: quorvex-to-ntfs.exe failed: $(tail -5 "$work/tontfs$bits.out")"
  ntfsfix -n "$fat" >"$work/ntfsfix$bits.out" 2>&1 || fail "FAT$bits: ntfsfix -n: $(cat "$work/ntfsfix$bits.out")"
  ntfs-3g -o ro "$fat" "$mnt"
  (cd "$mnt" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/got$bits.sums"
  umount "$mnt"
  diff "$work/want$bits.sums" "$work/got$bits.sums" >/dev/null || fail "FAT$bits: the NTFS volume's files differ"
done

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

# One partition of a whole-disk image, MBR (the type becomes FAT32's, 0x0C) and GPT (the
# type stays basic data): as the Linux build converts it, but for the serial.
for label in dos gpt; do
  disk=$work/disk-$label.img
  truncate -s 48M "$disk"
  if [ "$label" = dos ]; then type=7; else type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7; fi
  printf 'label: %s\nstart=2048, size=80000, type=%s\n' "$label" "$type" | sfdisk -q "$disk"
  part=$work/part.img
  truncate -s $((80000 * 512)) "$part"
  mkntfs -F -Q -q -L PART "$part" >/dev/null 2>&1
  ntfs-3g "$part" "$mnt"
  echo "in a partition" >"$mnt/Übung.txt"
  umount "$mnt"
  dd if="$part" of="$disk" bs=512 seek=2048 conv=notrunc status=none
  cp "$disk" "$work/disk-linux.img"
  wrun "$cli_exe" convert --yes --partition 1 --log "$work/part.log" "$disk" >"$work/part.out" 2>&1 \
    || fail "$label partition: $(tail -3 "$work/part.out")"
  "$cli" convert --yes --partition 1 --log "$work/part-linux.log" "$work/disk-linux.img" >/dev/null 2>&1 \
    || fail "$label partition: the Linux build's convert failed"
  [ "$(sfdisk -d "$disk" | tail -1 | sed 's/.*type=//')" = "$(sfdisk -d "$work/disk-linux.img" | tail -1 | sed 's/.*type=//')" ] \
    || fail "$label partition: the partition types differ"
  [ "$label" = gpt ] || sfdisk -d "$disk" | tail -1 | grep -q 'type=c$' || fail "the MBR partition's type is not FAT32's"
  dd if="$disk" of="$part" bs=512 skip=2048 count=80000 status=none
  fsck.fat -n "$part" >/dev/null 2>&1 || fail "$label partition: fsck.fat"
  mtype -i "$part" "::/Übung.txt" | grep -qx "in a partition" || fail "$label partition: the file is not there"
  python3 - "$work/disk-linux.img" "$disk" <<<"$same_but_serial" || fail "$label partition: differs from the Linux build's"
done

# The volumes Windows itself made and filled, as the Linux build converts them.
for fixture in "$top"/../shared/fixtures/windows/*.raw.gz; do
  [ -e "$fixture" ] || continue
  name=$(basename "$fixture" .raw.gz)
  gzip -dc "$fixture" >"$work/$name.img"
  cp "$work/$name.img" "$work/$name-linux.img"
  wrun "$cli_exe" convert --yes --partition 1 --log "$work/fixture.log" "$work/$name.img" >"$work/fixture.out" 2>&1 \
    || fail "$name: $(tail -3 "$work/fixture.out")"
  "$cli" convert --yes --partition 1 --log "$work/fixture-linux.log" "$work/$name-linux.img" >/dev/null 2>&1 \
    || fail "$name: the Linux build's convert failed"
  python3 - "$work/$name-linux.img" "$work/$name.img" <<<"$same_but_serial" || fail "$name: differs from the Linux build's"
  rm -f "$work/$name.img" "$work/$name-linux.img"
done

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
