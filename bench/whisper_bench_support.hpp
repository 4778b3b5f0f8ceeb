// Shared by the transcription benchmarks: a provider for a model file and a way of computing (or
// the program ends with the library's message), whisper-cli's own timing from its log, and noise.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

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

// whisper-cli's inference time from its log: its total less its model load, in seconds.
inline std::optional<double> cli_inference_seconds(const std::string& log) {
  static const std::regex load_re(R"(load time =\s*([0-9.]+) ms)");
  static const std::regex total_re(R"(total time =\s*([0-9.]+) ms)");
  std::smatch load, total;
  if (!std::regex_search(log, load, load_re) || !std::regex_search(log, total, total_re)) return std::nullopt;
  return (std::stod(total[1]) - std::stod(load[1])) / 1000.0;
}

// `seconds` of 16 kHz Gaussian noise, the same for the same seed.
inline std::vector<float> gaussian_noise(double seconds, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gaussian(0.0f, sigma);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (auto& s : samples) s = gaussian(rng);
  return samples;
}

}  // namespace bench
