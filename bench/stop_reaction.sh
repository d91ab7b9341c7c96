#!/usr/bin/env bash
# How soon live tunepak-play ends once it is told to, and once its sound
# server goes: on a private PulseAudio (scripts/pulse.sh; needs pulseaudio and
# pulseaudio-utils), the demo module played, then
#   SIGTERM while it plays, and in the middle of a seek of 16 hours of the
#   looping song (which replays it in steps);
#   the server killed, and the server stopped for good.
# Each is run RUNS times (default 3); prints the time from the event to the
# program's end, and its status.
#   bench/stop_reaction.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/stop_reaction.sh BUILD_DIR}
runs=${RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/tools/play/tunepak-play
work=$(mktemp -d /tmp/tunepak-stop.XXXXXX)  # short: the server's socket is in it
server=$work/server
trap 'kill -CONT "$(cat "$server/pid" 2>/dev/null)" 2>/dev/null; bash "$root/scripts/pulse.sh" stop "$server"; rm -rf "$work"' EXIT

start_server() {
  bash "$root/scripts/pulse.sh" start "$server" 1 >/dev/null
  eval "$(bash "$root/scripts/pulse.sh" env "$server")"
  export PULSE_SERVER PULSE_CLIENTCONFIG
}

# measure WHAT DELAY ARGUMENTS...: starts the tool, does WHAT after DELAY s.
measure() {
  local what=$1 delay=$2
  shift 2
  "$tool" "$@" >/dev/null 2>&1 &
  local pid=$! started
  # Once the server plays its stream.
  until [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; do sleep 0.01; done
  sleep "$delay"
  started=$(date +%s%N)
  case $what in
    term) kill -TERM "$pid" ;;
    kill) kill -KILL "$(cat "$server/pid")" ;;
    stop) kill -STOP "$(cat "$server/pid")" ;;
  esac
  local status=0
  wait "$pid" || status=$?
  echo "$what after ${delay} s of $*: ended $(( ($(date +%s%N) - started) / 1000000 )) ms after, status $status"
}

start_server
for _ in $(seq "$runs"); do measure term 1 "$root/demo/demo.mod" --loop; done
for _ in $(seq "$runs"); do measure term 0.2 "$root/demo/demo.mod" --loop --seek 1000:00; done
for what in kill stop; do
  for _ in $(seq "$runs"); do
    measure "$what" 0.5 "$root/demo/demo.mod"
    kill -CONT "$(cat "$server/pid")" 2>/dev/null || true
    bash "$root/scripts/pulse.sh" stop "$server"
    start_server
  done
done
