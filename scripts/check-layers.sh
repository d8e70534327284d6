#!/usr/bin/env bash
# Every folder of src/ includes only from the folders below it (and every sub-folder of the
# engine, src/convert/, from those below it there), the engine includes no Qt, and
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

# Whether the layer table named $1 knows layer $2; whether it lets $2 include $3 (a layer may
# always include itself).
knows() {
  local -n table=$1
  [ -n "${table[$2]+set}" ]
}
allows() {
  local -n table=$1
  [ "$2" = "$3" ] || [[ " ${table[$2]} " == *" $3 "* ]]
}

bad=0
for dir in "$src"/*/; do
  from=$(basename "$dir")
  if ! knows allowed "$from"; then
    echo "src/$from: a folder the layer order does not know"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    to=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [ -d "$src/$to" ] || continue
    if ! allows allowed "$from" "$to"; then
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
# Inside the engine the same holds for its sub-folders, lowest first: the face (plain types and
# interfaces, standing on their own), the model a run works on (file tree, progress, phase
# bar, run context), names, scan, write, undo, the two routines; at the top the driver and
# session (the files at the root of convert/, "."), the contents of `ls`, and the conversion
# to NTFS, which builds on the session.
declare -A convert_allowed=(
  [face]=""
  [model]="face"
  [names]="face model"
  [scan]="face model names"
  [write]="face model names scan"
  [undo]="face model names scan write"
  [routines]="face model names scan write undo"
  [.]="face model names scan write undo routines"
  [contents]="face model names scan write undo routines"
  [to_ntfs]="face model names scan write undo routines ."
)
# The sub-layer of a path below convert/: its first folder, or "." for a file at the root.
sublayer() {
  case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo . ;;
  esac
}
if [ -d "$src/convert" ]; then
  for dir in "$src"/convert/*/; do
    if ! knows convert_allowed "$(basename "$dir")"; then
      echo "src/convert/$(basename "$dir"): a folder the engine's layer order does not know"
      bad=1
    fi
  done
  while IFS= read -r hit; do
    file=${hit%%:*}
    from=$(sublayer "${file#"$src"/convert/}")
    target=$(sed -E 's/.*#include "convert\/([^"]+)".*/\1/' <<<"$hit")
    knows convert_allowed "$from" || continue
    if ! allows convert_allowed "$from" "$(sublayer "$target")"; then
      echo "${file#"$src"/} includes convert/$target"
      bad=1
    fi
  done < <(grep -rHE '^#include "convert/' "$src/convert" || true)
fi
# The face stands on its own: its headers name no header behind it.
while IFS= read -r hit; do
  echo "${hit#"$src"/}: the face includes a header behind it"
  bad=1
done < <(grep -HE '^#include "convert/' "$src"/convert/face/*.h 2>/dev/null | grep -vE '^[^:]*:#include "convert/face/' || true)
exit $bad
