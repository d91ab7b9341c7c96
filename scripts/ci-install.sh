#!/usr/bin/env bash
# Installs tunepak into temporary prefixes (static, then shared) and builds
# and runs the outside example host against each installed package, with
# CMake and with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in static shared; do
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  prefix="$work/$kind/prefix"
  mkdir -p "$work/$kind"
  echo "== $kind library: install into $prefix"
  cmake -S . -B "$work/$kind/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
    -DTUNEPAK_BUILD_TESTS=OFF -DTUNEPAK_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > "$work/$kind/configure.log"
  cmake --build "$work/$kind/build" -j"$(nproc)" > "$work/$kind/build.log"
  cmake --install "$work/$kind/build" > "$work/$kind/install.log"

  # Nothing private is installed: only the programs, the library, headers and package files.
  if find "$prefix" -name '*test*' -o -name '*bench*' -o -name 'render_lock.h' -o -name 'wave_output.h' | grep .; then
    echo "private files were installed" >&2
    exit 1
  fi

  echo "== $kind library: outside example with find_package"
  cmake -S examples/library_host -B "$work/$kind/host" -DCMAKE_PREFIX_PATH="$prefix" > "$work/$kind/host-configure.log"
  cmake --build "$work/$kind/host" > "$work/$kind/host-build.log"
  "$work/$kind/host/library_host"

  echo "== $kind library: outside example with pkg-config"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  flags=$(pkg-config --cflags tunepak)
  libs=$(pkg-config --libs tunepak)
  # A static library brings the libraries it needs in turn (libpulse for live sound).
  [ "$kind" = static ] && libs=$(pkg-config --libs --static tunepak)
  [ "$kind" = shared ] && libs="$libs -Wl,-rpath,$prefix/lib"
  # shellcheck disable=SC2086
  g++ -std=c++20 $flags examples/library_host/main.cpp $libs -o "$work/$kind/pkg-config-host"
  "$work/$kind/pkg-config-host"
  "$prefix/bin/tunepak" demo/demo.mod "$work/$kind/demo.tpk"
  echo "tunepak $(pkg-config --modversion tunepak): installed programs convert the demo module"
done
