// whisper.cpp logs through one process-wide callback. Its default prints every informational
// line, several per voice-activity call; this keeps warnings and errors only.
#pragma once

namespace meeting_capture {

// Routes whisper.cpp's and ggml's log to stderr, warnings and errors only. Idempotent and
// thread-safe; set QUILLORA_WHISPER_LOG=all to keep whisper.cpp's informational lines.
void quiet_whisper_log();

}  // namespace meeting_capture
