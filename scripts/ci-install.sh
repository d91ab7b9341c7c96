#!/usr/bin/env bash
# The installed library as a host author meets it, in both of its forms:
#   static  build/native (the native preset's build, reused when it is there);
#   shared  build/package (the package preset: libtunepak.so.0), which
#           scripts/ci-package.sh packages afterwards.
# Each is installed into a temporary prefix. Against each install:
#   - nothing private is installed;
#   - the examples (library_host, wav_host, songs_host) and
#     tests/install/host_with_own_headers, whose own sound/mixer.h,
#     base/heap.h and player/sequencer.h come first on its include path, are
#     built with CMake (find_package), and all but songs_host also with plain
#     `pkg-config --cflags --libs tunepak`, and run: wav_host's WAV is
#     tunepak-play --wav's, and the songs built into songs_host are the bytes
#     that the installed tunepak writes for them;
#   - the C host (examples/c_host) is compiled as C99, with CMake and with
#     pkg-config (linked by the C++ driver, for the C++ run-time library),
#     and its WAV of the demo MOD is tunepak-play --wav's;
#   - the shared library has its SONAME, exports only the public interface
#     (scripts/check-exports.sh) and is what its hosts run against.
# With the static install, tunepak_add_songs also rebuilds a song whose MOD
# changed, fails the build on a MOD that does not convert (naming it, with the
# tool's message), refuses two songs of one name, and runs the converter that
# TUNEPAK_CONVERTER names by its path or by its name on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "ci-install: $*" >&2; exit 1; }
# cmake_host NAME SOURCE_DIR PREFIX: configures and builds an outside project into $work/NAME.
cmake_host() {
  cmake -S "$2" -B "$work/$1" -DCMAKE_PREFIX_PATH="$3" > "$work/$1.configure.log" ||
    { cat "$work/$1.configure.log"; fail "$1 does not configure"; }
  cmake --build "$work/$1" > "$work/$1.build.log" || { cat "$work/$1.build.log"; fail "$1 does not build"; }
}
# pkg_config_host NAME SOURCE EXTRA_FLAGS...: builds one source file with plain pkg-config.
pkg_config_host() {
  local name=$1 file=$2
  shift 2
  # shellcheck disable=SC2046
  g++ -std=c++20 "$@" $(pkg-config --cflags tunepak) "$file" $(pkg-config --libs tunepak) $rpath -o "$work/$name"
}

for kind in static shared; do
  if [ "$kind" = static ]; then
    build=build/native
    [ -f $build/CMakeCache.txt ] || cmake --preset native > "$work/$kind.configure.log"
    cmake --build --preset native > "$work/$kind.build.log" || { cat "$work/$kind.build.log"; fail "$build does not build"; }
  else
    build=build/package
    cmake --preset package > "$work/$kind.configure.log"
    cmake --build --preset package > "$work/$kind.build.log" || { cat "$work/$kind.build.log"; fail "$build does not build"; }
  fi
  prefix=$work/$kind
  echo "== $kind library: $build installed into $prefix"
  cmake --install $build --prefix "$prefix" > "$work/$kind.install.log"

  # Nothing private is installed: only the programs, the library, headers, package files and documents.
  if find "$prefix" -name '*test*' -o -name '*bench*' -o -name 'render_lock.h' -o -name 'wave_output.h' \
       -o -name 'play_state.h' -o -name 'libtunepak_internal*' | grep .; then
    fail "private files were installed"
  fi
  [ -f "$prefix/share/doc/tunepak/LICENSE" ] || fail "the licence is not installed"
  pc=$(find "$prefix" -name tunepak.pc)
  libdir=$(dirname "$(dirname "$pc")")
  export PKG_CONFIG_PATH=$(dirname "$pc")
  rpath=""
  if [ "$kind" = shared ]; then
    rpath="-Wl,-rpath,$libdir"
    [ ! -e "$libdir/libtunepak.a" ] || fail "a shared install holds libtunepak.a"
    dynamic=$(readelf -d "$libdir/libtunepak.so.0")
    grep -q 'Library soname: \[libtunepak.so.0\]' <<< "$dynamic" ||
      fail "libtunepak.so.0 has no SONAME libtunepak.so.0"
    bash scripts/check-exports.sh "$libdir/libtunepak.so.0" "$prefix/include"
  else
    compgen -G "$libdir/libtunepak.so*" > /dev/null && fail "a static install holds libtunepak.so"
  fi
  echo "pkg-config --libs tunepak: $(pkg-config --libs tunepak)"

  echo "== $kind library: the examples and a host with headers of the same names, with find_package"
  for host in library_host wav_host songs_host; do
    cmake_host "$kind-$host" "examples/$host" "$prefix"
  done
  cmake_host "$kind-own-headers" tests/install/host_with_own_headers "$prefix"

  echo "== $kind library: the same with pkg-config --cflags --libs tunepak"
  pkg_config_host "$kind-pc-library_host" examples/library_host/main.cpp
  pkg_config_host "$kind-pc-wav_host" examples/wav_host/main.cpp
  pkg_config_host "$kind-pc-own-headers" tests/install/host_with_own_headers/main.cpp \
    -Itests/install/host_with_own_headers/src

  if [ "$kind" = shared ]; then
    for host in "$kind-library_host/library_host" "$kind-pc-library_host"; do
      # (The list is read whole first: grep -q stopping early would end ldd by SIGPIPE.)
      libraries=$(ldd "$work/$host")
      grep -q "libtunepak.so.0 => $libdir/libtunepak.so.0" <<< "$libraries" ||
        { echo "$libraries"; fail "$host does not run against $libdir/libtunepak.so.0"; }
    done
  fi

  echo "== $kind library: the hosts run"
  "$work/$kind-library_host/library_host"
  "$work/$kind-pc-library_host" > /dev/null
  "$work/$kind-own-headers/host_with_own_headers"
  "$work/$kind-pc-own-headers" > /dev/null

  "$prefix/bin/tunepak" demo/demo.mod "$work/demo.tpk"
  "$prefix/bin/tunepak-play" "$work/demo.tpk" --wav "$work/expected.wav" 2> /dev/null
  for host in "$kind-wav_host/wav_host" "$kind-pc-wav_host"; do
    "$work/$host" "$work/demo.tpk" "$work/host.wav"
    cmp "$work/host.wav" "$work/expected.wav" || fail "$host renders another WAV than tunepak-play --wav"
  done

  echo "== $kind library: the C host, compiled as C"
  cmake_host "$kind-c_host" examples/c_host "$prefix"
  # shellcheck disable=SC2046
  gcc -std=c99 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags tunepak) -c examples/c_host/main.c \
    -o "$work/$kind-c_host.o"
  # shellcheck disable=SC2046,SC2086
  g++ "$work/$kind-c_host.o" $(pkg-config --libs tunepak) $rpath -o "$work/$kind-pc-c_host"
  "$prefix/bin/tunepak-play" demo/demo.mod --wav "$work/expected-mod.wav" 2> /dev/null
  for host in "$kind-c_host/c_host" "$kind-pc-c_host"; do
    "$work/$host" demo/demo.mod "$work/c-host.wav" > /dev/null
    cmp "$work/c-host.wav" "$work/expected-mod.wav" || fail "$host renders another WAV than tunepak-play --wav"
  done
  echo "c_host: its WAV of demo/demo.mod is tunepak-play --wav's ($(wc -c < "$work/c-host.wav") bytes)"

  mkdir -p "$work/$kind-songs"
  "$work/$kind-songs_host/songs_host" "$work/$kind-songs"
  for song in demo six-patterns; do
    "$prefix/bin/tunepak" "examples/songs_host/songs/$song.mod" "$work/expected.tpk"
    cmp "$work/$kind-songs/$song.tpk" "$work/expected.tpk" ||
      fail "the song $song built into songs_host is not what tunepak writes for it"
  done
  echo "songs_host: its built-in songs are the bytes of tunepak $(pkg-config --modversion tunepak)"
done

echo "== the example's songs are what the project's programs compute"
cmp demo/demo.mod examples/songs_host/songs/demo.mod || fail "examples/songs_host/songs/demo.mod is not demo/demo.mod"
build/native/tests/web/make_page_module "$work/six-patterns.mod"
cmp "$work/six-patterns.mod" examples/songs_host/songs/six-patterns.mod ||
  fail "examples/songs_host/songs/six-patterns.mod is not what make_page_module writes"

echo "== tunepak_add_songs: a changed MOD, a MOD that does not convert, two songs of one name"
prefix=$work/static
copy=$work/songs-copy
cp -r examples/songs_host "$copy"
cp "$copy/songs/demo.mod" "$copy/songs/six-patterns.mod"   # the second song changes
cmake_host songs-copy-build "$copy" "$prefix"
mkdir -p "$work/copy-songs"
"$work/songs-copy-build/songs_host" "$work/copy-songs" > /dev/null
cp examples/songs_host/songs/six-patterns.mod "$copy/songs/six-patterns.mod"
touch "$copy/songs/six-patterns.mod"
cmake --build "$work/songs-copy-build" > "$work/rebuild.log"
grep -q "Converting songs/six-patterns.mod" "$work/rebuild.log" || { cat "$work/rebuild.log"; fail "a changed MOD was not converted again"; }
if grep -q "Converting songs/demo.mod" "$work/rebuild.log"; then fail "an unchanged MOD was converted again"; fi
"$work/songs-copy-build/songs_host" "$work/copy-songs" > /dev/null
cmp "$work/copy-songs/six-patterns.tpk" "$work/static-songs/six-patterns.tpk" || fail "the rebuilt song is not the changed MOD's"

printf 'not a module at all' > "$copy/songs/demo.mod"
if cmake --build "$work/songs-copy-build" > "$work/broken.log" 2>&1; then fail "a MOD that does not convert built"; fi
grep -q "songs/demo.mod: Unknown module format." "$work/broken.log" ||
  { cat "$work/broken.log"; fail "the failed build does not name the MOD with the tool's message"; }
grep -h "Unknown module format" "$work/broken.log" | head -n 1

cp examples/songs_host/songs/demo.mod "$copy/songs/demo.mod"
cp "$copy/songs/demo.mod" "$copy/songs/six_patterns.mod"
sed -i 's|songs/six-patterns.mod)|songs/six-patterns.mod songs/six_patterns.mod)|' "$copy/CMakeLists.txt"
if cmake -S "$copy" -B "$work/songs-collide" -DCMAKE_PREFIX_PATH="$prefix" > "$work/collide.log" 2>&1; then
  fail "two songs of one name configured"
fi
# (CMake folds the lines of a message.)
tr -s '\n ' '  ' < "$work/collide.log" |
  grep -q "songs/six-patterns.mod and songs/six_patterns.mod both make tunepak_song_six_patterns" ||
  { cat "$work/collide.log"; fail "the refusal does not name both songs"; }
# A converter named by TUNEPAK_CONVERTER, as a path or as a program on the PATH.
for converter in "$prefix/bin/tunepak" tunepak; do
  rm -rf "$work/songs-converter"
  PATH="$prefix/bin:$PATH" cmake -S examples/songs_host -B "$work/songs-converter" -DCMAKE_PREFIX_PATH="$prefix" \
    -DTUNEPAK_CONVERTER="$converter" > "$work/converter.log" 2>&1 &&
    PATH="$prefix/bin:$PATH" cmake --build "$work/songs-converter" >> "$work/converter.log" 2>&1 ||
    { cat "$work/converter.log"; fail "tunepak_add_songs does not build with TUNEPAK_CONVERTER=$converter"; }
  "$work/songs-converter/songs_host" "$work/copy-songs" > /dev/null
  cmp "$work/copy-songs/demo.tpk" "$work/static-songs/demo.tpk" || fail "TUNEPAK_CONVERTER=$converter built other bytes"
done
echo "ci-install: both installs work for every host (source $source)"
