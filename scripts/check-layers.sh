#!/usr/bin/env bash
# Every folder of src/ includes only from the folders below it, the engine includes no Qt, and
# the front ends see the conversion engine only through its face (src/convert/face/): its
# other headers are its own. Prints each include that breaks these and fails; prints nothing
# when all is well.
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
front="cli tontfs ui report app"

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
  if [[ " $front " == *" $from "* ]]; then
    while IFS= read -r hit; do
      echo "${hit#"$src"/} is inside the engine; use its face, convert/face/"
      bad=1
    done < <(grep -rHE '^#include "convert/' "$dir" | grep -vE '^[^:]*:#include "convert/face/[a-z_]+\.h"' || true)
  fi
  if [[ " $engine " == *" $from "* ]] && grep -rlE '^#include <Q' "$dir"; then
    echo "src/$from: the engine includes Qt"
    bad=1
  fi
done
# The face stands on its own: its headers name no header behind it.
while IFS= read -r hit; do
  echo "${hit#"$src"/}: the face includes a header behind it"
  bad=1
done < <(grep -HE '^#include "convert/' "$src"/convert/face/*.h 2>/dev/null | grep -vE '^[^:]*:#include "convert/face/' || true)
exit $bad
