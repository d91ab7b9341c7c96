#!/usr/bin/env bash
# The bash completion as installed: installs the build tree into a scratch
# prefix, sources each program's completion file from there in a bash of its
# own, and completes words as bash would (COMP_WORDS, COMP_CWORD), with the
# built programs first on PATH.
# Usage: completion_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
completions=$work/prefix/share/bash-completion/completions
export PATH=$work/prefix/bin:$PATH
mkdir "$work/songs" "$work/songs/folder"
touch "$work/songs/demo.mod" "$work/songs/demo.tpk" "$work/songs/-dash.mod"
cd "$work/songs"
failed=0

# expect PROGRAM "WORDS..." "COMPLETIONS..." : completing the last of WORDS
# (empty: a new word) after PROGRAM gives exactly COMPLETIONS, sorted.
expect() {
  local program=$1 words=$2 wanted=$3 got
  got=$(bash --norc --noprofile -c '
    source "$1/$2"
    read -r -a COMP_WORDS <<< "$3"
    [[ $3 == *" " || -z $3 ]] && COMP_WORDS+=("")
    COMP_WORDS=("$2" "${COMP_WORDS[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tunepak_complete
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completions" "$program" "$words")
  if [ "${got% }" != "$wanted" ]; then
    echo "FAILED: $program $words<TAB>: got '${got% }', wanted '$wanted'" >&2
    failed=1
  fi
}

expect tunepak "--" "--help --version"
expect tunepak "demo." "demo.mod demo.tpk"
expect tunepak "demo.mod --" ""
expect tunepak-unpack "--v" "--version"
expect tunepak-unpack "demo.t" "demo.tpk"
expect tunepak-inspect "--t" "--tracks"
expect tunepak-inspect "--v" "--version"
expect tunepak-inspect "--svg out" ""
expect tunepak-inspect "--svg fol" "folder"
expect tunepak-inspect "-- -" "-dash.mod"
expect tunepak-play "--w" "--wav"
expect tunepak-play "--l" "--loop"
expect tunepak-play "--seek " ""
expect tunepak-play "demo.tpk --wav de" "demo.mod demo.tpk"
expect tunepak-play "-- -d" "-dash.mod"
# Every option that --help lists is offered.
for program in tunepak-inspect tunepak-play; do
  options=$("$program" --help | grep -oE '(^|[[:space:]])--[a-z][a-z-]*' | tr -d ' ' | sort -u | tr '\n' ' ')
  expect "$program" "--" "$(printf '%s\n' $options -- | sort | tr '\n' ' ' | sed 's/ $//')"
done
[ "$failed" = 0 ] && echo "bash completion: every case completes as expected"
exit "$failed"
