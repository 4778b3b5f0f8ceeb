#!/usr/bin/env bash
# Makes the test devices on the audio server that with-pulse.sh started, or puts them back as
# they were at the start (tests that take devices away run it again through
# QUILLORA_TEST_DEVICES): the default sink "speaker" (play into it for system audio) and the
# default source "mic" fed by the sink "micfeed" (play into it to speak into the microphone).
# Reads QUILLORA_AUDIO_SERVER and QUILLORA_VIRTUAL_SOURCE_MODULE; fails when a device does not
# get ready.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wait-for.sh"
mic_module=${QUILLORA_VIRTUAL_SOURCE_MODULE:?set by with-pulse.sh}

fail() {
  echo "pulse-devices: $*" >&2
  exit 1
}
is_loaded() { pactl list short modules | cut -f2 | grep -qx "$1"; }
# The default sink and source as the server reports them.
defaults_are() { pactl info | grep -qx "Default Sink: $1" && pactl info | grep -qx "Default Source: $2"; }
has_source() { pactl list short sources | cut -f2 | grep -qx "$1"; }
# How many bytes (at most 4096) the device delivers within 10 s. (parec ends on a broken pipe.)
first_bytes() {
  set +o pipefail
  timeout 10 parec --raw --latency-msec=10 --device="$1" 2>/dev/null | head -c 4096 | wc -c
}

# What an earlier run (or a test) left goes first, the sources made from other devices before them.
for module in "$mic_module" module-loopback module-null-source module-null-sink; do
  if is_loaded "$module"; then pactl unload-module "$module"; fi
done

pactl load-module module-null-sink sink_name=speaker rate=48000 channels=2 \
  sink_properties=device.description=Speaker >/dev/null
pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 \
  sink_properties=device.description=MicFeed >/dev/null
wait_for has_source micfeed.monitor || fail "micfeed.monitor did not appear"
pactl load-module "$mic_module" source_name=mic master=micfeed.monitor \
  source_properties=device.description=Microphone >/dev/null
if [ "${QUILLORA_AUDIO_SERVER:-pulseaudio}" = pulseaudio ]; then
  # Keep both null sinks running at low latency, else a new monitor stream waits up to 2 s for
  # its first data.
  pactl load-module module-null-source source_name=silence rate=48000 channels=1 >/dev/null
  for sink in speaker micfeed; do
    pactl load-module module-loopback source=silence sink="$sink" latency_msec=30 \
      source_dont_move=true sink_dont_move=true >/dev/null
  done
fi
wait_for has_source mic || fail "the source mic did not appear"
pactl set-default-sink speaker
pactl set-default-source mic
wait_for defaults_are speaker mic || fail "speaker and mic did not become the defaults"

# Ready once both devices deliver audio.
for device in speaker.monitor mic; do
  [ "$(first_bytes "$device")" -eq 4096 ] || fail "$device delivers no audio"
done
