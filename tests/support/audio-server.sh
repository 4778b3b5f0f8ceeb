#!/usr/bin/env bash
# The private audio server of with-pulse.sh, which sets QUILLORA_AUDIO_WORK (the folder of its
# sockets, HOME and logs) and QUILLORA_AUDIO_SERVER ("pulseaudio" or "pipewire") and hands this
# script to tests as QUILLORA_AUDIO_SERVER_CTL, so a test can end the server mid-capture and
# start it again, as a crash, or PipeWire restarting after an update or a suspend, does:
#   start  starts the server on the sockets in $QUILLORA_AUDIO_WORK/runtime (the same ones after
#          a kill) and makes the test devices (pulse-devices.sh); fails unless both get ready
#   kill   ends every process of the server at once (SIGKILL); returns once all are gone
#   stop   ends them newest first (SIGTERM, SIGKILL after 10 s); returns once all are gone
# The processes run in the background, apart from the caller's output; each one's pid is in
# $QUILLORA_AUDIO_WORK/pids/<order>-<name>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wait-for.sh"
work=${QUILLORA_AUDIO_WORK:?set by with-pulse.sh}
server=${QUILLORA_AUDIO_SERVER:?set by with-pulse.sh}
pids="$work/pids"
mkdir -p "$pids"

fail() {
  echo "audio-server: $*" >&2
  exit 1
}
# Starts one process of the server and records its pid; its output goes to <name>.log.
launch() {
  local file=$1
  shift
  "$@" </dev/null >>"$work/${file#*-}.log" 2>&1 &
  echo $! >"$pids/$file"
}
# Gone: no such process, or one that has ended and only waits to be reaped.
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]; }
# Ends every recorded process with `signal`, newest first.
end_all() {
  local signal=$1 file pid
  for file in $(ls -r "$pids"); do
    pid=$(cat "$pids/$file")
    kill "-$signal" "$pid" 2>/dev/null || true
    if ! wait_for gone "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_for gone "$pid" || fail "${file#*-} (pid $pid) did not end"
    fi
    rm -f "$pids/$file"
  done
}

start() {
  [ -z "$(ls "$pids")" ] || fail "the audio server runs already"
  case "$server" in
    pulseaudio)
      sed "s|@SOCKET@|$work/runtime/native|" "$here/pulse-test.pa.in" >"$work/server.pa"
      # No pid file: one left by a killed server would keep the next from starting.
      launch 1-pulseaudio pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/server.pa" \
        --log-target=file:"$work/pulse.log" --system=false --disallow-exit=false --use-pid-file=false
      ;;
    pipewire)
      # A killed PipeWire leaves its socket behind: WirePlumber must not find that one.
      rm -f "$work/runtime/pipewire-0" "$work/runtime/pipewire-0-manager"
      launch 1-pipewire pipewire
      wait_for test -S "$work/runtime/pipewire-0" || fail "PipeWire did not start"
      launch 2-wireplumber wireplumber
      launch 3-pipewire-pulse pipewire-pulse
      ;;
    *) fail "unknown audio server $server" ;;
  esac
  wait_for pactl info || fail "the audio server did not start"
  "$here/pulse-devices.sh" || fail "the test devices could not be made"
}

case "${1:-}" in
  start) start ;;
  kill) end_all KILL ;;
  stop) end_all TERM ;;
  *) fail "usage: $0 start|kill|stop" ;;
esac
