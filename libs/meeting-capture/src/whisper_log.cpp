#include "whisper_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <whisper.h>

namespace meeting_capture {
namespace {

// A CONT line continues the previous message of the same thread and shares its fate.
thread_local bool g_last_shown = true;

bool from_voice_detector(const char* text) { return std::strncmp(text, "whisper_vad", 11) == 0; }

// Said at every model load on a machine without a GPU, which is every machine this runs on.
bool no_gpu_notice(const char* text) { return std::strstr(text, ": no GPU found") != nullptr; }

void without_detector_chatter(ggml_log_level level, const char* text, void* /*user*/) {
  bool show = true;
  if (level == GGML_LOG_LEVEL_CONT) {
    show = g_last_shown;
  } else if (level == GGML_LOG_LEVEL_INFO || level == GGML_LOG_LEVEL_DEBUG) {
    show = !from_voice_detector(text) && !no_gpu_notice(text);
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
    whisper_log_set(without_detector_chatter, nullptr);
  });
}

}  // namespace meeting_capture
