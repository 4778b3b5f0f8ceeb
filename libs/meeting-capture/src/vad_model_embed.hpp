// The Silero voice-activity weights in whisper.cpp's ggml format, built into the library.
#pragma once

#include <cstddef>
#include <span>

namespace meeting_capture {

std::span<const std::byte> embedded_silero_vad_model();

}  // namespace meeting_capture
