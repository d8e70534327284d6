#!/usr/bin/env bash
# Every folder of src/ includes only from the folders below it, and the engine includes no Qt.
# Prints each include that breaks the order and fails; prints nothing when all is well.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

declare -A allowed=(
  [core]=""
  [platform]="core"
  [log]="core platform"
  [device]="core platform log"
  [ntfs]="core platform log device"
  [fat]="core platform log device"
  [convert]="core platform log device ntfs fat"
  [volumes]="core platform log device ntfs fat convert"
  [sysconv]="core platform log"
  [crash]="core platform"
  [cli]="core platform log device ntfs fat convert volumes sysconv crash"
  [tontfs]="core platform log device ntfs fat convert volumes crash"
  [ui]="core platform log device ntfs fat convert volumes sysconv"
  [report]="core platform log crash ui"
  [app]="core platform log crash ui report"
)
engine="core platform log device ntfs fat convert volumes sysconv crash"

bad=0
for dir in "$src"/*/; do
  from=$(basename "$dir")
  if [ -z "${allowed[$from]+set}" ]; then
    echo "src/$from: a folder the layer order does not know"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    to=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [ "$to" = "$from" ] && continue
    [ -d "$src/$to" ] || continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "${file#"$src"/} includes $to/"
      bad=1
    fi
  done < <(grep -rHE '^#include "[a-z_]+/' "$dir" || true)
  if [[ " $engine " == *" $from "* ]] && grep -rlE '^#include <Q' "$dir"; then
    echo "src/$from: the engine includes Qt"
    bad=1
  fi
done
exit $bad
