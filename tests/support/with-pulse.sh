#!/usr/bin/env bash
# Runs a command against a private audio server: PulseAudio (default), or with --server=pipewire
# PipeWire with WirePlumber and its PulseAudio server (pipewire-pulse), as most desktops run today.
# Devices: default sink "speaker" (play into it for system audio), default source "mic" fed by
# the sink "micfeed" (play into it to speak into the microphone). The server, its runtime folder
# and its HOME are the command's alone and end with it; no system service is touched.
# Exports PULSE_SERVER, QUILLORA_AUDIO_SERVER ("pulseaudio" or "pipewire"), QUILLORA_TEST_DEVICES
# (pulse-devices.sh, which puts the test devices back as they were at the start) and
# QUILLORA_AUDIO_SERVER_CTL (audio-server.sh: "kill" ends the whole server at once, as a crash
# does, and "start" starts it again on the same sockets with the test devices).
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
export QUILLORA_AUDIO_WORK="$work" QUILLORA_AUDIO_SERVER_CTL="$here/audio-server.sh"
cleanup() {
  # The servers still write into $work while they shut down: let them finish.
  "$QUILLORA_AUDIO_SERVER_CTL" stop 2>/dev/null || true
  rm -rf "$work" || true
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" QUILLORA_AUDIO_SERVER="$server"
unset PULSE_COOKIE XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE

fail() {
  echo "with-pulse: $*" >&2
  cat "$work"/*.log >&2 2>/dev/null || true
  exit 1
}

# The test devices are made (and made again by tests that take them away) through the server's
# PulseAudio interface. PipeWire has no module-virtual-source: its remap source does the same.
case "$server" in
  pulseaudio)
    export PULSE_SERVER="unix:$work/runtime/native" QUILLORA_VIRTUAL_SOURCE_MODULE=module-virtual-source
    ;;
  pipewire)
    export PULSE_SERVER="unix:$work/runtime/pulse/native" QUILLORA_VIRTUAL_SOURCE_MODULE=module-remap-source
    ;;
  *) fail "unknown audio server $server" ;;
esac
export QUILLORA_TEST_DEVICES="$here/pulse-devices.sh"
"$QUILLORA_AUDIO_SERVER_CTL" start || fail "the audio server and its test devices did not get ready"
"$@"
