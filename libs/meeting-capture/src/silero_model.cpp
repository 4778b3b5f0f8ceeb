#include "silero_model.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <whisper.h>

#include "vad_model_embed.hpp"
#include "whisper_log.hpp"

namespace meeting_capture {
namespace {

// whisper.cpp reads models through callbacks; this one reads from a byte span. Reading past the
// end yields zeros and sets eof, which is how whisper.cpp notices the end of the tensor list.
struct MemoryReader {
  std::span<const std::byte> data;
  std::size_t pos = 0;
  bool past_end = false;

  static std::size_t read(void* self, void* out, std::size_t size) {
    auto& r = *static_cast<MemoryReader*>(self);
    const std::size_t n = std::min(size, r.data.size() - r.pos);
    if (n > 0) std::memcpy(out, r.data.data() + r.pos, n);
    if (n < size) {
      std::memset(static_cast<char*>(out) + n, 0, size - n);
      r.past_end = true;
    }
    r.pos += n;
    return n;
  }
  static bool eof(void* self) { return static_cast<MemoryReader*>(self)->past_end; }
  static void close(void* /*self*/) {}
};

}  // namespace

void SileroModel::Free::operator()(whisper_vad_context* ctx) const { whisper_vad_free(ctx); }

std::expected<SileroModel, std::string> SileroModel::load(std::span<const std::byte> model) {
  quiet_whisper_log();
  MemoryReader reader{model};
  whisper_model_loader loader{};
  loader.context = &reader;
  loader.read = &MemoryReader::read;
  loader.eof = &MemoryReader::eof;
  loader.close = &MemoryReader::close;

  whisper_vad_context_params params = whisper_vad_default_context_params();
  // One window is a few hundred microseconds of work: extra threads cost more than they save.
  params.n_threads = 1;
  params.use_gpu = false;

  whisper_vad_context* ctx = nullptr;
  try {
    ctx = whisper_vad_init_with_params(&loader, params);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("voice-activity model failed to load: ") + e.what());
  }
  if (ctx == nullptr) return std::unexpected(std::string("voice-activity model failed to load"));
  // whisper.cpp allocates the recurrent state without clearing it; only the resetting detection
  // call zeroes it, so a fresh context would start from whatever the allocator handed out.
  whisper_vad_reset_state(ctx);
  return SileroModel(ctx);
}

std::expected<SileroModel, std::string> SileroModel::load_embedded() { return load(embedded_silero_vad_model()); }

float SileroModel::window(std::span<const float, SILERO_WINDOW_SAMPLES> samples) {
  if (!whisper_vad_detect_speech_no_reset(ctx_.get(), samples.data(), static_cast<int>(samples.size())) ||
      whisper_vad_n_probs(ctx_.get()) != 1) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  return whisper_vad_probs(ctx_.get())[0];
}

std::vector<float> SileroModel::windows(std::span<const float> samples) {
  const std::size_t whole = samples.size() / SILERO_WINDOW_SAMPLES * SILERO_WINDOW_SAMPLES;
  if (whole == 0 || whole > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  if (!whisper_vad_detect_speech_no_reset(ctx_.get(), samples.data(), static_cast<int>(whole))) return {};
  const float* probs = whisper_vad_probs(ctx_.get());
  return std::vector<float>(probs, probs + whisper_vad_n_probs(ctx_.get()));
}

void SileroModel::reset() { whisper_vad_reset_state(ctx_.get()); }

}  // namespace meeting_capture
