#!/usr/bin/env bash
# check.sh HOST MAKE_SONG SCRIPT WORKDIR: the bytes that SDL's disk driver wrote
# while the host played SCRIPT are those that the host renders for SCRIPT
# with renderBlock alone, followed only by silence (the callback's after the
# script's end). The driver runs without its real-time delay.
set -euo pipefail
host=$1 make_song=$2 script=$3 work=$4
mkdir -p "$work"
song=$work/song.mod
"$make_song" "$song"
rm -f "$work/sdl.raw" "$work/render.raw"
"$host" "$song" --script "$script" --render "$work/render.raw" > "$work/render.events"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sdl.raw" SDL_DISKAUDIODELAY=0 \
  "$host" "$song" --script "$script" > "$work/sdl.events"
rendered=$(stat -c %s "$work/render.raw")
written=$(stat -c %s "$work/sdl.raw")
[ "$rendered" -gt 0 ] || { echo "nothing rendered"; exit 1; }
[ "$written" -ge "$rendered" ] || { echo "SDL wrote $written bytes, fewer than the $rendered rendered"; exit 1; }
cmp -n "$rendered" "$work/render.raw" "$work/sdl.raw" || { echo "SDL's bytes differ from renderBlock's"; exit 1; }
if tail -c +"$((rendered + 1))" "$work/sdl.raw" | tr -d '\200' | grep -q .; then
  echo "after the script's end SDL was given more than silence"; exit 1
fi
# The same events, whichever way the blocks went out.
cmp "$work/render.events" "$work/sdl.events" || { echo "the events differ"; exit 1; }
grep -q '^event sync' "$work/sdl.events" || { echo "no sync event printed"; exit 1; }
echo "SDL host: $rendered bytes as renderBlock rendered them, then $((written - rendered)) of silence; $(grep -c '^event' "$work/sdl.events") events"
