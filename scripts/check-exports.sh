#!/usr/bin/env bash
# Checks that a shared tunepak library exports its public interface and
# nothing else:
#   check-exports.sh LIBRARY INCLUDE_DIR
# The rule, for every symbol that `nm -D --defined-only` lists: it belongs to
# the library's namespace (tunepak::NAME..., or the vtable, type information
# or guard variable of one) or is a C function tp_NAME, and that NAME, the
# name at the namespace's top, is declared in an installed header under
# INCLUDE_DIR/tunepak. A few names the interface must have are looked for too.
set -euo pipefail
library=$1
headers=$2/tunepak
[ -d "$headers" ] || { echo "check-exports: no headers in $headers" >&2; exit 1; }

symbols=$(nm -DC --defined-only "$library" | cut -d ' ' -f 3-)
[ -n "$symbols" ] || { echo "check-exports: $library exports nothing" >&2; exit 1; }
# Every word of the installed headers, once.
declared=$(find -L "$headers" -name '*.h' -exec cat {} + | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)

bad=0
while IFS= read -r symbol; do
  name=$(sed -E 's/^(vtable|VTT|typeinfo name|typeinfo|guard variable) for //' <<< "$symbol")
  if [[ $name =~ ^tunepak::([A-Za-z_][A-Za-z0-9_]*) ]] || [[ $name =~ ^(tp_[A-Za-z0-9_]*)$ ]]; then
    grep -qx "${BASH_REMATCH[1]}" <<< "$declared" && continue
    echo "check-exports: exported but in no installed header: $symbol" >&2
  else
    echo "check-exports: exported outside the interface: $symbol" >&2
  fi
  bad=1
done <<< "$symbols"

for needed in 'tunepak::loadSong(' 'tunepak::soundDriver()' 'typeinfo for tunepak::WavePlatform' \
              'vtable for tunepak::SimulatedWavePlatform' 'tunepak::MixTickHook' 'tp_version' 'tp_convert' \
              'tp_song_load' 'tp_render' 'tp_device_open'; do
  grep -qF "$needed" <<< "$symbols" || { echo "check-exports: not exported: $needed" >&2; bad=1; }
done
[ "$bad" = 0 ] || exit 1
echo "check-exports: $(wc -l <<< "$symbols") symbols, all of the public interface"
