#!/usr/bin/env bash
# What reading back everything written before the commit costs: the same NTFS volume converted
# in this one run with the read-back (as users run it) and without (QUORVEX_BENCH_NO_READBACK=1,
# for measuring only), the best of three alternating rounds each. The volume makes the run write
# much before its commit: 1 GiB, 4 KiB clusters kept, a third of it in files of which half are
# hard-linked (each link gets a copy of its own), and 3000 files small enough to live in their
# records (each gets a cluster). Moved data (when the cluster grows) is read back the same way.
# Prints both times and their ratio. Needs root (FUSE).
# Usage: bench/readback.sh [QUORVEX-CLI]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-}
if [ -z "$cli" ]; then
  "$top/scripts/build.sh" "$top/build-release" >/dev/null
  cli="$top/build-release/src/cli/quorvex-cli"
fi
work=$(mktemp -d /var/tmp/quorvex-readback.XXXXXX)
cleanup() { umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

make_volume() {
  rm -f "$work/source.img"
  truncate -s "$1" "$work/source.img"
  mkntfs -q -F -f -c "$2" -L BENCH "$work/source.img" >/dev/null 2>&1
  ntfs-3g "$work/source.img" "$work/mnt"
}

fill_links() {
  python3 - "$work/mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
block = os.urandom(1 << 20)
total = 0
for i in range(1000):
    d = os.path.join(root, f'folder{i % 40:02d}')
    os.makedirs(d, exist_ok=True)
    n = min(rng.choice([40_000, 300_000, 700_000, 1_000_000]), 2**30 // 3 - total)
    path = os.path.join(d, f'file {i:04d} with a longer name.bin')
    with open(path, 'wb') as f:
        f.write(block[:n])
    total += n
    if i % 2:
        os.link(path, os.path.join(d, f'link {i:04d} to the file above.bin'))
os.makedirs(os.path.join(root, 'small'))
for i in range(3000):
    with open(os.path.join(root, 'small', f'note {i:04d}.txt'), 'w') as f:
        f.write(f'note {i} ' * rng.randint(1, 60))
PY
}

# One timed conversion of a fresh copy; `env` may turn the read-back off.
convert() {
  cp --sparse=always "$work/source.img" "$work/run.img"
  sync
  local start end
  start=$(date +%s.%N)
  env "$@" "$cli" convert --yes "$work/run.img" 2>/dev/null
  sync
  end=$(date +%s.%N)
  fsck.fat -n "$work/run.img" >/dev/null
  echo "$end - $start" | bc
}

make_volume 1G 4096
fill_links
umount "$work/mnt"

# Alternating rounds (each going first in turn), the best of each: a busy machine slows both
# alike.
without="" with=""
one() {
  local t
  if [ "$1" = without ]; then
    t=$(convert QUORVEX_BENCH_NO_READBACK=1)
    if [ -z "$without" ] || [ "$(echo "$t < $without" | bc)" = 1 ]; then without=$t; fi
  else
    t=$(convert QUORVEX_BENCH_READBACK=1)
    if [ -z "$with" ] || [ "$(echo "$t < $with" | bc)" = 1 ]; then with=$t; fi
  fi
}
for round in 1 2 3; do
  if [ $((round % 2)) = 1 ]; then one without; one with; else one with; one without; fi
done
printf 'without the read-back before the commit: %7.2f s\n' "$without"
printf 'with the read-back before the commit:    %7.2f s\n' "$with"
printf 'ratio with / without:                    %7.2f\n' "$(echo "$with / $without" | bc -l)"
