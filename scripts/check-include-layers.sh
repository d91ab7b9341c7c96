#!/usr/bin/env bash
# Every include of the library's folders runs one way, down the layers:
#   base <- samples <- loader <- writer <- player
#   base <- samples <- sound  <- player
# A folder includes only itself and the folders below it. Prints each include
# that runs the wrong way and fails if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [base]="base"
  [samples]="base samples"
  [loader]="base samples loader"
  [writer]="base samples loader writer"
  [sound]="base samples sound"
  [player]="base samples loader writer sound player"
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$line: $folder must not include $target"
      status=1
    fi
  done < <(grep -rnE '^#include "[^/"]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit $status
