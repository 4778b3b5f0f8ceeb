// whisper.cpp logs through one process-wide callback. Its default prints every informational
// line, and the voice-activity functions write several per call (hundreds a second while
// recording). This keeps whisper.cpp's own lines on stderr and drops only those.
#pragma once

namespace meeting_capture {

// Routes whisper.cpp's and ggml's log to stderr as the default does, less the voice-activity
// detector's informational lines and the notice that no GPU was found. Idempotent and thread-safe; set
// QUILLORA_WHISPER_LOG=all to keep those too.
void quiet_whisper_log();

}  // namespace meeting_capture
