#!/usr/bin/env bash
# What the journal of the commit costs: the same NTFS volume converted twice in this one run,
# with the journal (as users run it) and without (QUORVEX_BENCH_NO_JOURNAL=1, for measuring
# only), the best of five alternating rounds each. The volume keeps its cluster size (512 bytes, so the FATs are
# as large as they get for its size and the journal costs the most). Prints both times and
# their ratio. Needs root (FUSE). Usage: bench/journal.sh [QUORVEX-CLI] [SIZE-GiB]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-}
size=${2:-1}
if [ -z "$cli" ]; then
  "$top/scripts/build.sh" "$top/build-release" >/dev/null
  cli="$top/build-release/src/cli/quorvex-cli"
fi
work=$(mktemp -d /var/tmp/quorvex-journal.XXXXXX)
cleanup() { umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

echo "making a $size GiB NTFS volume with 512-byte clusters, a third of it in 2000 files..." >&2
truncate -s "${size}G" "$work/source.img"
mkntfs -q -F -f -c 512 -L BENCH "$work/source.img" >/dev/null 2>&1
ntfs-3g "$work/source.img" "$work/mnt"
python3 - "$work/mnt" "$size" <<'PY'
import os, random, sys
root, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
block = os.urandom(1 << 20)
budget = size * 2**30 // 3
total = 0
for i in range(2000):
    d = os.path.join(root, f'folder{i % 40:02d}')
    os.makedirs(d, exist_ok=True)
    n = min(rng.choice([2_000, 40_000, 300_000, 700_000, 1_000_000]), max(budget - total, 0))
    with open(os.path.join(d, f'file {i:04d} with a longer name.bin'), 'wb') as f:
        left = n
        while left:
            k = min(left, len(block))
            f.write(block[:k])
            left -= k
    total += n
PY
umount "$work/mnt"

# One timed conversion of a fresh copy; `env` may turn the journal off.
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

# Alternating rounds (each going first in turn), the best of each: a busy machine slows both
# alike.
without="" with=""
one() {
  local t
  if [ "$1" = without ]; then
    t=$(convert QUORVEX_BENCH_NO_JOURNAL=1)
    if [ -z "$without" ] || [ "$(echo "$t < $without" | bc)" = 1 ]; then without=$t; fi
  else
    t=$(convert QUORVEX_BENCH_JOURNAL=1)
    if [ -z "$with" ] || [ "$(echo "$t < $with" | bc)" = 1 ]; then with=$t; fi
  fi
}
for round in 1 2 3 4 5 6; do
  if [ $((round % 2)) = 1 ]; then one without; one with; else one with; one without; fi
done
printf 'without the journal:          %7.2f s\n' "$without"
printf 'with the journal:             %7.2f s\n' "$with"
printf 'ratio with / without:         %7.2f\n' "$(echo "$with / $without" | bc -l)"
