#!/usr/bin/env bash
# Runs a command on this machine as if some Debian packages were not
# installed: in a private mount namespace, /usr is overlaid with a layer that
# deletes every file those packages installed there. Nothing outside the
# command sees a change. Needs root (unshare, mount).
#
#   scripts/without-packages.sh PACKAGE... -- COMMAND [ARG...]
#
# For example, the README's first command with no test, benchmark or sound
# development package:
#   scripts/without-packages.sh libgtest-dev libgmock-dev googletest libbenchmark-dev libpulse-dev -- \
#     bash -c 'cmake --preset native && cmake --build --preset native && build/native/cli/tunepak demo/demo.mod demo.tpk'
set -euo pipefail

packages=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  packages+=("$1")
  shift
done
if [ $# -lt 2 ] || [ ${#packages[@]} -eq 0 ]; then
  echo "usage: $0 PACKAGE... -- COMMAND [ARG...]" >&2
  exit 2
fi
shift

if [ -z "${TUNEPAK_WITHOUT_PACKAGES_INSIDE:-}" ]; then
  export TUNEPAK_WITHOUT_PACKAGES_INSIDE=1
  exec unshare --mount --propagation private "$0" "${packages[@]}" -- "$@"
fi
unset TUNEPAK_WITHOUT_PACKAGES_INSIDE

# The layer lives in memory, in this namespace only.
layer=$(mktemp -d /tmp/without-packages.XXXXXX)
mount -t tmpfs without-packages "$layer"
mkdir "$layer/upper" "$layer/work"
hidden=0
for package in "${packages[@]}"; do
  if ! files=$(dpkg-query -L "$package" 2>/dev/null); then
    echo "without-packages: $package is not installed" >&2
    continue
  fi
  while IFS= read -r path; do
    case "$path" in /usr/*) ;; *) continue ;; esac
    if [ -L "$path" ] || [ -f "$path" ]; then
      # An overlay whiteout: a character device 0/0 hides the file below it.
      mkdir -p "$layer/upper$(dirname "${path#/usr}")"
      mknod "$layer/upper${path#/usr}" c 0 0
      hidden=$((hidden + 1))
    fi
  done <<< "$files"
done
mount -t overlay without-packages -o "lowerdir=/usr,upperdir=$layer/upper,workdir=$layer/work" /usr
echo "without-packages: $hidden files of ${packages[*]} hidden" >&2
exec "$@"
