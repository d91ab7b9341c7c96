#!/usr/bin/env bash
# The Debian package and the build tree as a CMake package, as CI checks them
# on a fresh Debian 12 machine (as root; the package is installed into the
# system and removed again):
#   1. build/package, the package preset's shared release build (reused when
#      scripts/ci-install.sh made it); examples/library_host and
#      examples/songs_host built against that build tree (find_package with
#      tunepak_DIR), without installing anything;
#   2. cpack -G DEB: the package holds the four programs, their manual pages,
#      libtunepak.so.0, the headers, tunepakConfig.cmake, tunepak.pc, the
#      licence, the copyright file and the changelog; lintian finds no error
#      in it (its warnings are printed);
#   3. apt-get install ./tunepak_*.deb; the installed /usr/bin/tunepak converts
#      the demo module to the bytes of the build tree's tunepak, and the
#      examples build against the installed package, with CMake and with
#      plain pkg-config, and run against the installed libtunepak.so.0; the
#      installed tunepak-unpack writes the conversion back as a MOD that
#      converts to the same bytes;
#   4. apt-get purge: every file the package installed is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
installed_here=0
# A failed run takes out the package it installed, so that the next can install it.
clean_up() {
  if [ "$installed_here" = 1 ] && dpkg-query -W -f='${Status}' tunepak 2>/dev/null | grep -q 'install ok installed'; then
    apt-get -o DPkg::Lock::Timeout=900 -y -q purge tunepak > /dev/null || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }

if dpkg-query -W -f='${Status}' tunepak 2>/dev/null | grep -q 'install ok installed'; then
  echo "ci-package: a tunepak package is installed already; remove it first" >&2
  exit 1
fi
missing=()
for package in cmake g++ make dpkg-dev file pkgconf man-db lintian; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt_get install --no-install-recommends "${missing[@]}"
fi

echo "== build tree"
build=build/package
cmake --preset package > "$work/configure.log"
cmake --build --preset package > "$work/build.log" || { cat "$work/build.log"; exit 1; }

echo "== outside examples against the build tree"
cmake -S examples/library_host -B "$work/tree-host" -Dtunepak_DIR="$PWD/$build" > "$work/tree-host.log"
grep -q "tunepak 0.1.0 from $PWD/$build\$" "$work/tree-host.log" ||
  { cat "$work/tree-host.log"; echo "the example did not find the build tree's package" >&2; exit 1; }
cmake --build "$work/tree-host" > "$work/tree-host-build.log"
"$work/tree-host/library_host"
cmake -S examples/songs_host -B "$work/tree-songs" -Dtunepak_DIR="$PWD/$build" > "$work/tree-songs.log"
cmake --build "$work/tree-songs" > "$work/tree-songs-build.log" || { cat "$work/tree-songs-build.log"; exit 1; }
grep -q "Converting songs/demo.mod" "$work/tree-songs-build.log" ||
  { cat "$work/tree-songs-build.log"; echo "the build tree's tunepak did not convert the songs" >&2; exit 1; }
"$work/tree-songs/songs_host"

echo "== cpack -G DEB"
rm -f "$build"/tunepak_*.deb
(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$build"/tunepak_*.deb)
[ -f "$deb" ] || { echo "no tunepak_*.deb" >&2; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb" | awk '{ print ($(NF - 1) == "->") ? $(NF - 2) : $NF }')
lib=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in usr/bin/tunepak usr/bin/tunepak-inspect usr/bin/tunepak-play usr/bin/tunepak-unpack \
            usr/share/man/man1/tunepak.1.gz usr/share/man/man1/tunepak-inspect.1.gz usr/share/man/man1/tunepak-play.1.gz \
            usr/share/man/man1/tunepak-unpack.1.gz \
            $lib/libtunepak.so.0.1.0 $lib/libtunepak.so.0 $lib/libtunepak.so \
            usr/include/tunepak/sound/playback.h usr/include/tunepak/player/sequencer.h \
            $lib/cmake/tunepak/tunepakConfig.cmake $lib/cmake/tunepak/tunepakSongs.cmake $lib/pkgconfig/tunepak.pc \
            usr/share/doc/tunepak/copyright usr/share/doc/tunepak/changelog.gz usr/share/doc/tunepak/LICENSE; do
  grep -qx "\./$file" <<< "$contents" || { echo "the package lacks /$file" >&2; exit 1; }
done
for field in Depends Description Maintainer Section; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || { echo "the package has no $field" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || { echo "the package does not depend on libc6" >&2; exit 1; }

echo "== lintian"
# An error fails, and so does a warning other than these, which come of one
# package holding the library, its development files and the programs, and
# of CPack's scripts calling ldconfig beside the package's trigger.
expected_warnings="link-to-shared-library-in-wrong-package maintscript-calls-ldconfig package-name-doesnt-match-sonames"
# (Its status is kept and its lines filtered apart: a package lintian finds
# nothing in leaves grep no line to print, which is no failure, and an error
# is reported below rather than ending the script by the pipeline's status.)
lintian_status=0
lintian --info "$deb" > "$work/lintian.out" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.out" > "$work/lintian.log" || true
cat "$work/lintian.log"
if [ "$lintian_status" != 0 ] || grep -q '^E:' "$work/lintian.log"; then
  echo "lintian reports errors in $(basename "$deb") (status $lintian_status)" >&2
  exit 1
fi
while read -r tag; do
  [[ " $expected_warnings " == *" $tag "* ]] || { echo "lintian warns of $tag in $(basename "$deb")" >&2; exit 1; }
done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian.log")

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
installed_here=1
(cd "$work" && apt_get install --no-install-recommends "./$(basename "$deb")")
installed_files=$(dpkg-query -L tunepak)

/usr/bin/tunepak demo/demo.mod "$work/installed.tpk"
"$build/cli/tunepak" demo/demo.mod "$work/built.tpk"
cmp "$work/installed.tpk" "$work/built.tpk"
/usr/bin/tunepak-inspect "$work/installed.tpk" | head -n 1
/usr/bin/tunepak-play "$work/installed.tpk" --wav "$work/installed.wav" 2> /dev/null
/usr/bin/tunepak-unpack "$work/installed.tpk" "$work/unpacked.mod"
/usr/bin/tunepak "$work/unpacked.mod" "$work/unpacked.tpk"
cmp "$work/installed.tpk" "$work/unpacked.tpk"
echo "/usr/bin/tunepak converts the demo module ($(stat -c %s "$work/installed.tpk") bytes, the build tree's bytes)"
echo "/usr/bin/tunepak-unpack writes it back as a MOD that converts to the same bytes"
for page in tunepak tunepak-inspect tunepak-play tunepak-unpack; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || { echo "man does not find $page(1)" >&2; exit 1; }
done

echo "== outside examples against the installed package"
cmake -S examples/library_host -B "$work/installed-host" > "$work/installed-host.log"
grep -q "tunepak 0.1.0 from /$lib/cmake/tunepak\$" "$work/installed-host.log" ||
  { cat "$work/installed-host.log"; echo "the example did not find the installed package" >&2; exit 1; }
cmake --build "$work/installed-host" > "$work/installed-host-build.log"
"$work/installed-host/library_host"
for example in wav_host songs_host; do
  cmake -S "examples/$example" -B "$work/installed-$example" > "$work/installed-$example.log"
  cmake --build "$work/installed-$example" > "$work/installed-$example-build.log" ||
    { cat "$work/installed-$example-build.log"; exit 1; }
done
"$work/installed-wav_host/wav_host" "$work/installed.tpk" "$work/host.wav"
cmp "$work/host.wav" "$work/installed.wav"
"$work/installed-songs_host/songs_host"
# shellcheck disable=SC2046
g++ -std=c++20 $(pkg-config --cflags tunepak) examples/library_host/main.cpp $(pkg-config --libs tunepak) \
  -o "$work/pkg-config-host"
"$work/pkg-config-host" > /dev/null
for host in installed-host/library_host pkg-config-host; do
  libraries=$(ldd "$work/$host")  # read whole: grep -q stopping early would end ldd by SIGPIPE
  grep -qE "libtunepak.so.0 => (/usr)?/${lib#usr/}/libtunepak.so.0 " <<< "$libraries" ||
    { echo "$libraries"; echo "$host does not run against /$lib/libtunepak.so.0" >&2; exit 1; }
done
echo "pkg-config: tunepak $(pkg-config --modversion tunepak): $(pkg-config --cflags --libs tunepak)"

echo "== apt-get purge tunepak"
apt_get purge tunepak
left=0
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <<< "$installed_files"
for dir in /usr/include/tunepak /$lib/cmake/tunepak /usr/share/doc/tunepak; do
  [ ! -e "$dir" ] || { echo "left behind: $dir" >&2; left=1; }
done
[ "$left" = 0 ] || exit 1
if dpkg-query -W -f='${Status}' tunepak 2>/dev/null | grep -q 'installed'; then
  echo "tunepak is still installed" >&2
  exit 1
fi
echo "ci-package: the package installs, works and is removed without a trace ($(wc -l <<< "$installed_files") paths)"
