#!/usr/bin/env bash
# Live sound on Linux, for real and headless, on a Debian 12 machine (as root
# when packages are missing):
#   1. installs what is missing: libpulse-dev, PulseAudio and its tools;
#   2. starts a private PulseAudio with two null sinks in the mixer's format
#      (scripts/pulse.sh), the first of them the default;
#   3. builds the native tree and runs every test labelled live-sound against
#      that server (TUNEPAK_LIVE_SOUND=1): the wave output recorded from the
#      sinks' monitors, tunepak-play playing the demo to its end and on
#      servers of the tests' own that are killed or stopped, the thread tests
#      on the server's platform. A case that skips fails the run;
#   4. a build without live sound: tunepak-play says in one line that it
#      plays only to WAV, and exits with status 1.
# It stops the server it started, whatever happens.
#
# Environment (all optional):
#   TUNEPAK_BUILD_DIR  the native build, default build/native (configured with
#                      the native preset when it is not there)
#   JOBS               parallel build jobs, default 8
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
cd "$root"
build=${TUNEPAK_BUILD_DIR:-$root/build/native}
jobs=${JOBS:-8}

step() { printf '\n==== live sound: %s\n' "$*"; }

work=$(mktemp -d /tmp/tunepak-live.XXXXXX)  # short: the server's socket is in it
# The tests that start servers of their own (and kill or stop them) start
# them below this one; whatever becomes of a test, they are stopped here.
export TUNEPAK_PULSE_ROOT=$work/own
mkdir -p "$TUNEPAK_PULSE_ROOT"
cleanup() {
  local status=$?
  set +e
  bash "$root/scripts/pulse.sh" stop "$work/server"
  for dir in "$TUNEPAK_PULSE_ROOT"/*/; do
    [ -f "$dir/pid" ] || continue
    kill -CONT "$(cat "$dir/pid")" 2>/dev/null
    bash "$root/scripts/pulse.sh" stop "$dir"
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "packages"
missing=()
for package in libpulse-dev pulseaudio pulseaudio-utils pkgconf; do
  [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

step "a private sound server with two null sinks"
bash "$root/scripts/pulse.sh" start "$work/server" 2
set -a
eval "$(bash "$root/scripts/pulse.sh" env "$work/server")"
set +a
export TUNEPAK_LIVE_SOUND=1
pactl list short sinks

step "build ($build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset native -B "$build" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
fi
cmake --build "$build" -j "$jobs"
grep -q '^TUNEPAK_LIVE_PULSE_BUILT:INTERNAL=ON' "$build/CMakeCache.txt" || {
  echo "live sound: $build was configured without live sound (libpulse)" >&2
  exit 1
}

step "the tests labelled live-sound, on the server"
log=$work/ctest.log
set +e
ctest --test-dir "$build" -L live-sound --output-on-failure -V > "$log" 2>&1
status=$?
set -e
# The measured figures and the verdicts; everything on failure.
grep -E '^ *[0-9]+/[0-9]+ Test|blocks found|tests passed|tests failed' "$log" || true
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "live sound: a test failed" >&2
  exit 1
fi
if grep -qE '\(Skipped\)|\(Not Run\)|\[  SKIPPED \]' "$log"; then
  grep -E '\(Skipped\)|\(Not Run\)|\[  SKIPPED \]' "$log" >&2
  echo "live sound: a test skipped although the server runs" >&2
  exit 1
fi

step "a build without live sound"
cmake -S "$root" -B "$work/no-live" -DTUNEPAK_LIVE_SOUND=OFF -DTUNEPAK_BUILD_TESTS=OFF \
  -DTUNEPAK_BUILD_BENCHMARKS=OFF > "$work/no-live.log" || { cat "$work/no-live.log"; exit 1; }
cmake --build "$work/no-live" -j "$jobs" --target tunepak_play > "$work/no-live-build.log" ||
  { cat "$work/no-live-build.log"; exit 1; }
set +e
"$work/no-live/tools/play/tunepak-play" demo/demo.mod > "$work/out" 2> "$work/err"
status=$?
set -e
cat "$work/err"
if [ "$status" -ne 1 ] || [ "$(wc -l < "$work/err")" -ne 1 ] || ! grep -q 'plays only to WAV (--wav' "$work/err" ||
   [ -s "$work/out" ]; then
  echo "live sound: a build without it should say in one line that it plays only to WAV (status $status)" >&2
  exit 1
fi

echo
echo "live sound: passed"
