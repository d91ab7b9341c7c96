#!/usr/bin/env bash
# The Debian package and the build tree as a CMake package, as CI checks them
# on a fresh Debian 12 machine (as root; the package is installed into the
# system and removed again):
#   1. a release build; examples/library_host built against that build tree
#      (find_package with tunepak_DIR), without installing anything;
#   2. cpack -G DEB: the package holds the three programs, their manual pages,
#      the library, the headers, tunepakConfig.cmake and tunepak.pc;
#   3. apt-get install ./tunepak_*.deb; the installed /usr/bin/tunepak converts
#      the demo module to the bytes of the build tree's tunepak, and
#      examples/library_host builds against the installed package, with CMake
#      and with pkg-config;
#   4. apt-get purge: every file the package installed is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }

if dpkg-query -W -f='${Status}' tunepak 2>/dev/null | grep -q 'install ok installed'; then
  echo "ci-package: a tunepak package is installed already; remove it first" >&2
  exit 1
fi
missing=()
for package in cmake g++ make dpkg-dev file pkgconf man-db; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt_get install --no-install-recommends "${missing[@]}"
fi

echo "== build tree"
build=$work/build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTUNEPAK_BUILD_TESTS=OFF -DTUNEPAK_BUILD_BENCHMARKS=OFF \
  > "$work/configure.log"
cmake --build "$build" -j"$(nproc)" > "$work/build.log"

echo "== outside example against the build tree"
cmake -S examples/library_host -B "$work/tree-host" -Dtunepak_DIR="$build" > "$work/tree-host.log"
grep -q "tunepak 0.1.0 from $build\$" "$work/tree-host.log" ||
  { cat "$work/tree-host.log"; echo "the example did not find the build tree's package" >&2; exit 1; }
cmake --build "$work/tree-host" > "$work/tree-host-build.log"
"$work/tree-host/library_host"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$build"/tunepak_*.deb)
[ -f "$deb" ] || { echo "no tunepak_*.deb" >&2; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for file in usr/bin/tunepak usr/bin/tunepak-inspect usr/bin/tunepak-play \
            usr/share/man/man1/tunepak.1.gz usr/share/man/man1/tunepak-inspect.1.gz usr/share/man/man1/tunepak-play.1.gz \
            usr/lib/libtunepak.a usr/include/tunepak/sound/playback.h usr/include/tunepak/player/sequencer.h \
            usr/lib/cmake/tunepak/tunepakConfig.cmake usr/lib/pkgconfig/tunepak.pc; do
  grep -qx "\./$file" <<< "$contents" || { echo "the package lacks /$file" >&2; exit 1; }
done
for field in Depends Description Maintainer Section; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || { echo "the package has no $field" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || { echo "the package does not depend on libc6" >&2; exit 1; }

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
(cd "$work" && apt_get install --no-install-recommends "./$(basename "$deb")")
installed_files=$(dpkg-query -L tunepak)

/usr/bin/tunepak demo/demo.mod "$work/installed.tpk"
"$build/cli/tunepak" demo/demo.mod "$work/built.tpk"
cmp "$work/installed.tpk" "$work/built.tpk"
/usr/bin/tunepak-inspect "$work/installed.tpk" | head -n 1
/usr/bin/tunepak-play "$work/installed.tpk" --wav "$work/installed.wav" 2> /dev/null
echo "/usr/bin/tunepak converts the demo module ($(stat -c %s "$work/installed.tpk") bytes, the build tree's bytes)"
for page in tunepak tunepak-inspect tunepak-play; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || { echo "man does not find $page(1)" >&2; exit 1; }
done

echo "== outside example against the installed package"
cmake -S examples/library_host -B "$work/installed-host" > "$work/installed-host.log"
grep -q "tunepak 0.1.0 from /usr/lib/cmake/tunepak\$" "$work/installed-host.log" ||
  { cat "$work/installed-host.log"; echo "the example did not find the installed package" >&2; exit 1; }
cmake --build "$work/installed-host" > "$work/installed-host-build.log"
"$work/installed-host/library_host"
# shellcheck disable=SC2046
g++ -std=c++20 $(pkg-config --cflags tunepak) examples/library_host/main.cpp $(pkg-config --libs --static tunepak) \
  -o "$work/pkg-config-host"
"$work/pkg-config-host" > /dev/null
echo "pkg-config: tunepak $(pkg-config --modversion tunepak)"

echo "== apt-get purge tunepak"
apt_get purge tunepak
left=0
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <<< "$installed_files"
for dir in /usr/include/tunepak /usr/lib/cmake/tunepak /usr/share/doc/tunepak; do
  [ ! -e "$dir" ] || { echo "left behind: $dir" >&2; left=1; }
done
[ "$left" = 0 ] || exit 1
if dpkg-query -W -f='${Status}' tunepak 2>/dev/null | grep -q 'installed'; then
  echo "tunepak is still installed" >&2
  exit 1
fi
echo "ci-package: the package installs, works and is removed without a trace ($(wc -l <<< "$installed_files") paths)"
