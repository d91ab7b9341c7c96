#!/usr/bin/env bash
# Every include of the library's folders runs one way, down the layers:
#   base <- samples <- loader <- writer <- player <- inspect <- api
#   base <- samples <- sound  <- player
# A folder includes only itself and the folders below it, always as
# <tunepak/FOLDER/...>; the C interface (api/) is included as
# <tunepak/tunepak.h>. Prints each include that runs the wrong way, or that
# names a library header in another form, and fails if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [base]="base"
  [samples]="base samples"
  [loader]="base samples loader"
  [writer]="base samples loader writer"
  [sound]="base samples sound"
  [player]="base samples loader writer sound player"
  [inspect]="base samples loader writer sound player inspect"
  [api]="base samples loader writer sound player inspect"
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include <tunepak\/([^/>]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$line: $folder must not include $target"
      status=1
    fi
  done < <(grep -rnE '^#include <tunepak/[^/>]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
# Outside the library too, its headers are reached only as <tunepak/...>
# (tests/install/host_with_own_headers includes headers of its own that have
# the library's names, on purpose).
if grep -rnE '^#include "(base|samples|loader|writer|sound|player|inspect|api)/' . --include='*.h' --include='*.cpp' \
     --include='*.c' --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git --exclude-dir=host_with_own_headers; then
  echo "the library's headers are included as <tunepak/FOLDER/NAME.h>"
  status=1
fi
if grep -rnE '^#include [<"](tunepak/)?api/' . --include='*.h' --include='*.cpp' --include='*.c' \
     --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git; then
  echo "the C interface is included as <tunepak/tunepak.h>"
  status=1
fi
# The library includes nothing of the programs or the tests.
if grep -rnE '^#include "' base samples loader writer sound player inspect api --include='*.h' --include='*.cpp'; then
  echo "the library includes only its own headers, as <tunepak/...>, and the system's"
  status=1
fi
exit $status
