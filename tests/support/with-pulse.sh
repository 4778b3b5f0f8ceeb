#!/usr/bin/env bash
# Runs a command against a private audio server: PulseAudio (default), or with --server=pipewire
# PipeWire with WirePlumber and its PulseAudio server (pipewire-pulse), as most desktops run today.
# Devices: default sink "speaker" (play into it for system audio), default source "mic" fed by
# the sink "micfeed" (play into it to speak into the microphone). The server, its runtime folder
# and its HOME are the command's alone and end with it; no system service is touched.
# Exports PULSE_SERVER, QUILLORA_PULSE_PID (the process serving the PulseAudio protocol, so a test
# can stop it mid-run), QUILLORA_AUDIO_SERVER ("pulseaudio" or "pipewire") and
# QUILLORA_TEST_DEVICES (pulse-devices.sh, which puts the test devices back as they were at the
# start).
set -euo pipefail
server=pulseaudio
case "${1:-}" in
  --server=*) server=${1#--server=}; shift ;;
esac
here=$(cd "$(dirname "$0")" && pwd)

# WirePlumber needs a session bus: a private one that ends with the command.
if [ "$server" = pipewire ] && [ -z "${QUILLORA_PRIVATE_BUS:-}" ]; then
  exec env QUILLORA_PRIVATE_BUS=1 dbus-run-session -- "$0" --server=pipewire "$@"
fi

work=$(mktemp -d /tmp/quillora-audio.XXXXXX)
pids=()
cleanup() {
  # Newest first; the servers still write into $work while they shut down: let them finish.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work" || true
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" QUILLORA_AUDIO_SERVER="$server"
unset PULSE_COOKIE XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE

source "$here/wait-for.sh"
fail() {
  echo "with-pulse: $*" >&2
  cat "$work"/*.log >&2 2>/dev/null || true
  exit 1
}

case "$server" in
  pulseaudio)
    socket="$work/runtime/native"
    sed "s|@SOCKET@|$socket|" "$here/pulse-test.pa.in" > "$work/server.pa"
    export PULSE_SERVER="unix:$socket"
    pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/server.pa" --log-target=file:"$work/pulse.log" \
      --system=false --disallow-exit=false >/dev/null 2>&1 &
    pids+=($!)
    export QUILLORA_PULSE_PID=$!
    ;;
  pipewire)
    export PULSE_SERVER="unix:$work/runtime/pulse/native"
    pipewire >"$work/pipewire.log" 2>&1 &
    pids+=($!)
    wait_for test -S "$work/runtime/pipewire-0" || fail "PipeWire did not start"
    wireplumber >"$work/wireplumber.log" 2>&1 &
    pids+=($!)
    pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    export QUILLORA_PULSE_PID=$!
    ;;
  *) fail "unknown audio server $server" ;;
esac
wait_for pactl info || fail "the audio server did not start"

# The test devices, made (and made again by tests that take them away) through the server's
# PulseAudio interface. PipeWire has no module-virtual-source: its remap source does the same.
if [ "$server" = pipewire ]; then
  export QUILLORA_VIRTUAL_SOURCE_MODULE=module-remap-source
else
  export QUILLORA_VIRTUAL_SOURCE_MODULE=module-virtual-source
fi
export QUILLORA_TEST_DEVICES="$here/pulse-devices.sh"
"$QUILLORA_TEST_DEVICES" || fail "the test devices could not be made"
"$@"
