#!/usr/bin/env bash
# Checks the manual pages in man/: every program has one, each has the
# sections a reader looks for, renders through man(1) without a warning and
# with some text, and passes mandoc's lint without a warning or worse.
# Installs man-db and mandoc when they are missing (needs root then).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in man-db mandoc; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

failed=0
fail() { echo "manual pages: $*" >&2; failed=1; }

for program in tunepak tunepak-inspect tunepak-play tunepak-unpack; do
  [ -f "man/$program.1" ] || fail "no page man/$program.1"
done

sections=("NAME" "SYNOPSIS" "DESCRIPTION" "OPTIONS" "EXIT STATUS" "DIAGNOSTICS" "FILES" "EXAMPLES" "SEE ALSO")
for page in man/*.1; do
  for section in "${sections[@]}"; do
    grep -qE "^\.SH \"?$section\"?$" "$page" || fail "$page has no $section section"
  done

  rendered=$(mktemp)
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > "$rendered") || fail "$page: man failed"
  [ -z "$warnings" ] || fail "$page: man warns: $warnings"
  [ -s "$rendered" ] || fail "$page renders empty"
  grep -q "^NAME" "$rendered" || fail "$page: no NAME in the rendered page"
  echo "$page: $(wc -l < "$rendered") lines at 80 columns"
  rm -f "$rendered"

  mandoc -T lint -W warning "$page" || fail "$page: mandoc lint reports warnings or errors"
  whatis=$(lexgrog "$page") || fail "$page: lexgrog finds no NAME line"
  echo "  ${whatis#*: }"
done

[ "$failed" = 0 ] || exit 1
echo "manual pages: $(ls man/*.1 | wc -l) pages pass"
