#!/usr/bin/env bash
# Rebuilds examples/ntfs-example.img.gz: a small NTFS volume with a few files, made with
# mkntfs and filled through ntfs-3g. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s 40M "$work/volume.img"
mkntfs -F -Q -q -c 4096 -L "HOLIDAY" "$work/volume.img"
mkdir "$work/mnt"
ntfs-3g "$work/volume.img" "$work/mnt"
mkdir -p "$work/mnt/Photos/2026 Summer" "$work/mnt/Music"
printf 'Quorvex example volume.\r\nEvery file here should survive the conversion.\r\n' > "$work/mnt/README.txt"
for i in 1 2 3; do
  head -c $((30000 * i)) /dev/urandom > "$work/mnt/Photos/2026 Summer/IMG_000$i.jpg"
done
head -c 200000 /dev/urandom > "$work/mnt/Music/Track 01 - Überfahrt.mp3"
printf 'tiny' > "$work/mnt/Music/playlist.m3u"
touch -d '2025-07-14 10:30:00' "$work/mnt/README.txt" "$work/mnt/Music/playlist.m3u"
umount "$work/mnt"
gzip -9 -c "$work/volume.img" > "$here/ntfs-example.img.gz"
