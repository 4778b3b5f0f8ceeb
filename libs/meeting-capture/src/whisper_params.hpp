// The decoding parameters of one transcription call, kept apart so they can be checked directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <whisper.h>

namespace meeting_capture {

// language must outlive the returned parameters (they keep a pointer into it). audio_ctx: the
// encoder window in positions, 0 for whisper.cpp's full window.
whisper_full_params make_full_params(const std::optional<std::string>& language, std::int32_t n_threads,
                                     std::int32_t audio_ctx);

}  // namespace meeting_capture
