#include "whisper_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <whisper.h>

namespace meeting_capture {
namespace {

// A CONT line continues the previous message of the same thread and shares its fate.
thread_local bool g_last_shown = false;

void warnings_only(ggml_log_level level, const char* text, void* /*user*/) {
  bool show = false;
  switch (level) {
    case GGML_LOG_LEVEL_WARN:
    case GGML_LOG_LEVEL_ERROR:
      show = true;
      break;
    case GGML_LOG_LEVEL_CONT:
      show = g_last_shown;
      break;
    default:
      show = false;
      break;
  }
  if (level != GGML_LOG_LEVEL_CONT) g_last_shown = show;
  if (show) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void quiet_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* want = std::getenv("QUILLORA_WHISPER_LOG");
    if (want != nullptr && std::strcmp(want, "all") == 0) return;
    whisper_log_set(warnings_only, nullptr);
  });
}

}  // namespace meeting_capture
