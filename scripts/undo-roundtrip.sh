#!/usr/bin/env bash
# The way back, end to end: NTFS volumes converted with --keep-undo and turned back with undo,
# judged by fsck.fat, mtools, The Sleuth Kit and ntfs-3g (scripts/undo_roundtrip.py says what
# is judged). The acceptance checker makes and fills the volumes; the converter it calls runs
# the round trip on a copy of each volume first, then converts it plainly for the checker.
# The volumes Windows made go through the partition table. Usage:
#   undo-roundtrip.sh QUORVEX-CLI [SHARED-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shared=${2:-$top/../shared}
[ -d "$shared/acceptance" ] || shared=/work/shared
checker="$shared/acceptance/ntfs2fat-check"
tool="$top/scripts/undo_roundtrip.py"

work=$(mktemp -d /tmp/qvx-undo-roundtrip-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QUORVEX_UNDO_LOG="$work/log"
: >"$QUORVEX_UNDO_LOG"
failed=0

if [ -x "$checker" ]; then
  wrapper="$work/quorvex-cli"
  printf '#!/usr/bin/env bash\nexec python3 %q wrap %q "$@"\n' "$tool" "$cli" >"$wrapper"
  chmod +x "$wrapper"
  # Every scenario that converts (the slow ones are the 40 and 70 GiB volumes whose cluster
  # grows; the volume "grow" below stands for them).
  scenarios=()
  for s in basic nolabel small-clusters fragmented bigdir full hardlinks grown; do
    scenarios+=(--scenario "$s")
  done
  python3 "$checker" --cli "$wrapper" "${scenarios[@]}" || failed=1
else
  echo "undo round trip: no checker at $checker; its scenarios skipped"
fi

for f in "$top"/tests/fixtures/windows/*.raw.gz; do
  python3 "$tool" disk "$cli" "$f" --partition 1 || failed=1
done
python3 "$tool" grow "$cli" || failed=1

echo "undo round trip:"
cat "$QUORVEX_UNDO_LOG"
if [ "$failed" -ne 0 ]; then
  echo "undo round trip: FAILED"
  exit 1
fi
echo "undo round trip: all passed"
