#!/usr/bin/env bash
# The page in real browsers, on a fresh Debian 12 machine as root: installs
# emscripten, chromium (with a font for its screenshots), firefox-esr,
# PulseAudio, python3 and the sources of GoogleTest (for the mixer's tests as
# WebAssembly), builds the programs natively and the page with the web
# preset, then runs tests/web/page_test.py, which serves the page, drives
# headless chromium through its DevTools pipe and compares what the page
# shows, downloads and plays with the programs' output, checks its layout,
# channels, samples, playlist and keys, and runs the byte-level checks again
# in headless firefox-esr through WebDriver BiDi. Firefox's Web Audio plays
# into a private PulseAudio server with a null sink (scripts/pulse.sh),
# stopped whatever happens.
# The screenshots and downloads stay in build/web/page-test/. Then
# bench/page_ready.py measures how soon the page is ready.
#
# Before the page, the web-test preset builds the voices' and the mixer's
# tests as WebAssembly, as the page's library is built, and runs them under
# node; after it, the render timer measures the WebAssembly render under node
# beside the native one.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    emscripten chromium fonts-dejavu-core firefox-esr pulseaudio pulseaudio-utils python3 cmake g++ make \
    googletest
fi

cmake --workflow --preset web-test

sound=$(mktemp -d /tmp/tunepak-web.XXXXXX)  # short: the server's socket is in it
cleanup() {
  local status=$?
  set +e
  bash scripts/pulse.sh stop "$sound/server"
  rm -rf "$sound"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/pulse.sh start "$sound/server" 1
set -a
eval "$(bash scripts/pulse.sh env "$sound/server")"
set +a

cmake --preset native > /dev/null
cmake --build --preset native --target tunepak_cli tunepak_inspect tunepak_play make_page_module print_levels \
  render_timer
cmake --workflow --preset web

out=build/web/page-test
mkdir -p "$out"
build/native/tests/web/make_page_module "$out/six-pattern.mod"
build/native/tests/web/make_page_module "$out/long-song.mod" --long
head -c 3000 demo/demo.mod > "$out/cut-demo.mod"  # its samples and the last patterns cut off
python3 tests/web/page_test.py build/web/web/site build/native "$out" --long "$out/long-song.mod" \
  demo/demo.mod "$out/six-pattern.mod" "$out/cut-demo.mod"

# How soon the page is ready on a local server, and how fast the library
# renders as WebAssembly and natively (measured, not asserted).
python3 bench/page_ready.py build/web/web/site
node build/web-test/bench/render_timer.js 5 simd128
build/native/bench/render_timer 5
