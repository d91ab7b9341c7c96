#!/bin/bash
# A private PulseAudio server whose null sinks give the Linux build's wave
# output, and wine's, real devices with a real-time clock, without a sound
# card and without a sound reaching anyone's ears.
#
#   pulse.sh start DIR [SINKS]   start a server in DIR with SINKS null sinks (default 3)
#   pulse.sh stop DIR            stop the server started in DIR (no error if none runs)
#   pulse.sh env DIR             print the client environment as shell assignments
#
# The sinks are named tunepak_sink1 .. tunepak_sinkN, and so described, so
# that the product name a wave-output device reports tells which sink it is
# (under wine device 0, the default sink, is named "PulseAudio"; the numbers
# of the others depend on the wine prefix). tunepak_sink1 is the server's
# default sink. They take the mixer's
# stream format as it is (21600 frames/s, unsigned 8-bit, stereo), so what a
# sink's monitor records is byte for byte what was played. norewinds=1 keeps
# the sink from rewinding, which otherwise made the clock run slow and lost
# audio now and then.
#
# A client reaches the server through PULSE_SERVER and PULSE_CLIENTCONFIG
# (autospawn off); `env` prints both. The server's process id is DIR/pid.
set -u

# Mixer stream format: rate (frames/s), sample format, channels.
readonly sink_rate=21600 sink_format=u8 sink_channels=2

usage() {
  echo "usage: pulse.sh start DIR [SINKS] | stop DIR | env DIR" >&2
  exit 2
}

# True while process $1 exists and is not a zombie.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

print_env() {
  local dir=$1
  printf 'PULSE_SERVER=%q\n' "unix:$dir/native"
  printf 'PULSE_CLIENTCONFIG=%q\n' "$dir/client.conf"
}

stop_server() {
  local dir=$1 pid i
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  if [ -n "$pid" ] && alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 50); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null
    fi
  fi
  rm -f "$dir/pid"
}

start_server() {
  local dir=$1 sinks=$2 i pid
  case $sinks in ''|*[!0-9]*) usage ;; esac
  [ "$sinks" -ge 1 ] || usage
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd)
  # A unix socket's path has room for 107 bytes.
  if [ ${#dir} -gt 99 ]; then
    echo "pulse.sh: $dir is too long a path for the server's socket; take a shorter one" >&2
    return 1
  fi
  stop_server "$dir"
  rm -f "$dir/native"
  mkdir -p "$dir/runtime" "$dir/state"

  {
    echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    for i in $(seq "$sinks"); do
      echo "load-module module-null-sink sink_name=tunepak_sink$i sink_properties=device.description=tunepak_sink$i rate=$sink_rate format=$sink_format channels=$sink_channels norewinds=1"
    done
    echo "set-default-sink tunepak_sink1"
  } >"$dir/server.pa"
  echo "autospawn = no" >"$dir/client.conf"

  PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --realtime=no --high-priority=no --log-target=stderr \
      --file="$dir/server.pa" </dev/null >"$dir/server.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/pid"

  # Ready once a client can talk to it.
  for i in $(seq 100); do
    if ! alive "$pid"; then
      echo "pulse.sh: the server in $dir ended at start:" >&2
      cat "$dir/server.log" >&2
      rm -f "$dir/pid"
      return 1
    fi
    if PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" pactl info >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
  done
  echo "pulse.sh: the server in $dir did not answer within 5 s:" >&2
  cat "$dir/server.log" >&2
  stop_server "$dir"
  return 1
}

[ $# -ge 2 ] || usage
case $1 in
  start) start_server "$2" "${3:-3}" ;;
  stop)  stop_server "$2" ;;
  env)   print_env "$(cd "$2" && pwd)" ;;
  *)     usage ;;
esac
