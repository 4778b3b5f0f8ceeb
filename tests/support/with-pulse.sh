#!/usr/bin/env bash
# Runs a command against a private PulseAudio server: default sink "speaker" (play into it for
# system audio), default source "mic" fed by the sink "micfeed" (play into it to speak into the
# microphone). The server, its runtime folder and its HOME are the command's alone and end with it.
# Exports PULSE_SERVER and QUILLORA_PULSE_PID (so a test can stop the server mid-run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quillora-pulse.XXXXXX)
cleanup() {
  if [ -n "${QUILLORA_PULSE_PID:-}" ]; then
    kill "$QUILLORA_PULSE_PID" 2>/dev/null || true
    # The server still writes into $work while it shuts down: let it finish before removing it.
    wait "$QUILLORA_PULSE_PID" 2>/dev/null || true
  fi
  rm -rf "$work" || true
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
socket="$work/runtime/native"
sed "s|@SOCKET@|$socket|" "$here/pulse-test.pa.in" > "$work/server.pa"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" PULSE_SERVER="unix:$socket"
unset PULSE_COOKIE
pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/server.pa" --log-target=file:"$work/pulse.log" \
  --system=false --disallow-exit=false >/dev/null 2>&1 &
export QUILLORA_PULSE_PID=$!
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
  echo "with-pulse: the audio server did not start" >&2
  cat "$work/pulse.log" >&2 || true
  exit 1
fi
# A fresh null sink may stall its first data for up to 2 s: let both sinks run in first.
sleep "${QUILLORA_PULSE_WARMUP:-2}"
"$@"
