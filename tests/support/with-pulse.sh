#!/usr/bin/env bash
# Runs a command against a private audio server: PulseAudio (default), or with --server=pipewire
# PipeWire with WirePlumber and its PulseAudio server (pipewire-pulse), as most desktops run today.
# Devices: default sink "speaker" (play into it for system audio), default source "mic" fed by
# the sink "micfeed" (play into it to speak into the microphone). The server, its runtime folder
# and its HOME are the command's alone and end with it; no system service is touched.
# Exports PULSE_SERVER, QUILLORA_PULSE_PID (the process serving the PulseAudio protocol, so a test
# can stop it mid-run), QUILLORA_AUDIO_SERVER ("pulseaudio" or "pipewire") and
# QUILLORA_TEST_DEVICES (a script that puts the test devices back as they were at the start).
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

fail() {
  echo "with-pulse: $*" >&2
  cat "$work"/*.log >&2 2>/dev/null || true
  exit 1
}
# Polls a condition every 50 ms, for at most 10 s.
wait_for() {
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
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
mic_module=module-virtual-source
[ "$server" = pipewire ] && mic_module=module-remap-source
export QUILLORA_VIRTUAL_SOURCE_MODULE=$mic_module
cat > "$work/devices.sh" <<DEVICES
#!/usr/bin/env bash
set -euo pipefail
for module in $mic_module module-loopback module-null-source module-null-sink; do
  pactl unload-module "\$module" 2>/dev/null || true
done
pactl load-module module-null-sink sink_name=speaker rate=48000 channels=2 sink_properties=device.description=Speaker >/dev/null
pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed >/dev/null
$(declare -f wait_for)
wait_for sh -c "pactl list short sources | grep -q micfeed.monitor"
pactl load-module $mic_module source_name=mic master=micfeed.monitor source_properties=device.description=Microphone >/dev/null
if [ "$server" = pulseaudio ]; then
  # Keep both null sinks running at low latency, else a new monitor stream waits up to 2 s for
  # its first data.
  pactl load-module module-null-source source_name=silence rate=48000 channels=1 >/dev/null
  for sink in speaker micfeed; do
    pactl load-module module-loopback source=silence sink=\$sink latency_msec=30 source_dont_move=true sink_dont_move=true >/dev/null
  done
fi
wait_for sh -c "pactl list short sources | grep -q '[[:space:]]mic[[:space:]]'"
pactl set-default-sink speaker
pactl set-default-source mic
wait_for sh -c "pactl info | grep -q '^Default Sink: speaker\\\$' && pactl info | grep -q '^Default Source: mic\\\$'"
# Ready once both devices deliver audio.
for device in speaker.monitor mic; do
  timeout 10 sh -c "parec --raw --latency-msec=10 --device=\$device 2>/dev/null | head -c 4096 >/dev/null" || true
done
DEVICES
chmod +x "$work/devices.sh"
export QUILLORA_TEST_DEVICES="$work/devices.sh"
"$QUILLORA_TEST_DEVICES" || fail "the test devices could not be made"
"$@"
