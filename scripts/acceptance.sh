#!/usr/bin/env bash
# End-to-end acceptance: real NTFS volumes made with mkntfs and filled through ntfs-3g,
# converted by quorvex-cli, judged by fsck.fat, mtools and The Sleuth Kit; plus the volumes
# Windows made. Usage: acceptance.sh QUORVEX-CLI [SHARED-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$1
shared=${2:-$top/../shared}
# The project's shared folder sits beside the checkout; CI machines may keep it at /work/shared.
[ -d "$shared/acceptance" ] || shared=/work/shared
checker="$shared/acceptance/ntfs2fat-check"
if [ ! -x "$checker" ]; then
  echo "acceptance: no checker at $checker; skipped"
  exit 0
fi
images=()
for f in "$top"/tests/fixtures/windows/*.raw.gz; do
  images+=(--image "$f")
done
python3 "$checker" --cli "$cli" --all
python3 "$checker" --cli "$cli" "${images[@]}"
