// Shared by the transcription benchmarks: a provider for a model file and a way of computing, or
// the program ends with the library's message.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "whisper_provider.hpp"

namespace bench {

inline meeting_capture::WhisperProvider provider_or_exit(const std::filesystem::path& model_path,
                                                         const meeting_capture::WhisperCompute& compute,
                                                         std::int32_t threads) {
  auto model = meeting_capture::WhisperModel::load(model_path, compute);
  if (!model) {
    std::cerr << model.error().text() << "\n";
    std::exit(1);
  }
  auto provider = model->create_provider(threads);
  if (!provider) {
    std::cerr << provider.error().text() << "\n";
    std::exit(1);
  }
  return std::move(*provider);
}

}  // namespace bench
