// The audio sources on the audio server (PulseAudio, or PipeWire through pipewire-pulse): the
// default microphone (audio/mic.hpp) and the monitor of the default output (audio/system.hpp).
#pragma once

#include "audio/source.hpp"

namespace meeting_capture::audio {

// One for the whole process; it holds no state of its own.
AudioSources& pulse_sources();

}  // namespace meeting_capture::audio
