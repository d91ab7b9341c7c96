#!/usr/bin/env bash
# Builds the 32-bit Windows form and runs its whole test suite under wine, on
# a Debian 12 machine where nothing needs to be installed by hand (run as root):
#
#   1. installs what is missing: the i386 architecture, the mingw-w64 i686
#      cross compiler (posix threads), 32-bit wine, PulseAudio and its tools;
#   2. makes the wine prefix;
#   3. starts a private PulseAudio with three null sinks for the tests that
#      play sound (the sound tests start more servers of their own);
#   4. cmake --workflow --preset windows: configure, build, every test;
#   5. the render timer's figures under wine;
#   6. the install tree and the .zip of the programs, headers and library.
#
# Whatever happens, it leaves no wine or PulseAudio process of its own running.
# The exit status is that of the first step that failed, else 0.
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
scripts="$root/scripts/windows"
cd "$root"

# Every sound server of this run, the tests' ones included, lives below here
# (a short path: the servers' sockets are in it).
export TUNEPAK_PULSE_ROOT
TUNEPAK_PULSE_ROOT=$(mktemp -d /tmp/tunepak-pulse.XXXXXX)

packages=(
  g++-mingw-w64-i686-posix
  wine wine32:i386
  pulseaudio pulseaudio-utils
  cmake make file googletest libgtest-dev libgmock-dev
)

started_at=$(date +%s)
step_started_at=$started_at
step() {
  local now
  now=$(date +%s)
  echo "== windows: $* (after $((now - started_at)) s)"
  step_started_at=$now
}
step_done() {
  echo "== windows: done in $(($(date +%s) - step_started_at)) s"
}

cleanup() {
  local status=$?
  set +e
  for dir in "$TUNEPAK_PULSE_ROOT"/*/; do
    [ -f "$dir/pid" ] && "$root/scripts/pulse.sh" stop "$dir"
  done
  rm -rf "$TUNEPAK_PULSE_ROOT"
  (
    . "$scripts/wine-env.sh"
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null
      wineserver -w 2>/dev/null
    fi
  )
  echo "== windows: finished with status $status after $(($(date +%s) - started_at)) s"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

step "packages"
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
step_done

step "wine prefix"
"$scripts/wine-run" --init
step_done

step "sound server with three null sinks"
"$root/scripts/pulse.sh" start "$TUNEPAK_PULSE_ROOT/suite" 3
set -a
eval "$("$root/scripts/pulse.sh" env "$TUNEPAK_PULSE_ROOT/suite")"
set +a
step_done

step "build and test (cmake --workflow --preset windows)"
cmake --workflow --preset windows
step_done

step "the render timer under wine (measured, not asserted)"
"$scripts/wine-run" build/windows/bench/render_timer.exe 5
step_done

step "install tree of the Windows form"
prefix="$TUNEPAK_PULSE_ROOT/install"
cmake --install build/windows --prefix "$prefix" > /dev/null
for file in bin/tunepak.exe bin/tunepak-inspect.exe bin/tunepak-play.exe bin/tunepak-unpack.exe lib/libtunepak.a \
            include/tunepak/sound/playback.h lib/cmake/tunepak/tunepakConfig.cmake \
            lib/cmake/tunepak/tunepakTargets.cmake lib/pkgconfig/tunepak.pc; do
  [ -f "$prefix/$file" ] || { echo "missing from the Windows install tree: $file" >&2; exit 1; }
done
grep -q winmm "$prefix/lib/cmake/tunepak/tunepakTargets.cmake" || { echo "the package does not link winmm" >&2; exit 1; }
echo "installed: $(cd "$prefix" && find . -type f | wc -l) files"
step_done

step "the .zip of the Windows form (cpack -G ZIP)"
(cd build/windows && cpack -G ZIP > /dev/null)
zip=build/windows/tunepak-$(sed -n 's/^project(tunepak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win32.zip
listing=$(cmake -E tar tf "$zip")
for file in bin/tunepak.exe bin/tunepak-inspect.exe bin/tunepak-play.exe bin/tunepak-unpack.exe lib/libtunepak.a \
            include/tunepak/sound/playback.h lib/cmake/tunepak/tunepakConfig.cmake lib/pkgconfig/tunepak.pc \
            share/doc/tunepak/LICENSE; do
  grep -qx "tunepak-[0-9.]*-win32/$file" <<< "$listing" || { echo "missing from $zip: $file" >&2; exit 1; }
done
echo "$zip: $(grep -vc '/$' <<< "$listing") files"
step_done
