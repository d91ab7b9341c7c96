#!/usr/bin/env bash
# Peak memory of converting the large benchmark module with the tool, beside
# the module's size and the peak of a plain copy.
#   bench/peak_memory.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/peak_memory.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/converter_bench" --write-large-module "$work/large.mod"
size=$(stat -c %s "$work/large.mod")
convert_kb=$(/usr/bin/time -f %M "$build/cli/tunepak" "$work/large.mod" "$work/large.tpk" 2>&1 >/dev/null | tail -1)
copy_kb=$(/usr/bin/time -f %M cp "$work/large.mod" "$work/copy.mod" 2>&1 >/dev/null | tail -1)
echo "input: $((size / 1024)) KiB; peak RSS converting: ${convert_kb} KiB; copying with cp: ${copy_kb} KiB"
echo "converting used $(( convert_kb - size / 1024 )) KiB beyond the input's size (goal: at most 4096)"
