// Transcription time per segment with the product speech model's architecture (large-v3-turbo,
// q5_0; random weights, so the text is meaningless) at 4 threads, for segments of 1, 2, 4 and 8 s:
//
//   cpu         the product's parameters on the CPU: whisper.cpp's full 30 s encoder window, flash
//               attention off (the baseline; what a machine without a GPU runs)
//   cpu-fa      the same with flash attention on
//   cpu-sized   the encoder window sized to the segment (+64 positions, at least 300 = 6 s), the
//               faster alternative rejected for its accuracy (bench/whisper_cpu_path_bench)
//   cpu-sized-fa  the same with flash attention on
//   gpu         the product's parameters where whisper.cpp finds a GPU device
//
// Each time is the median of --reps runs, next to the segment's length (real-time factor) and the
// baseline measured in the same run. Then an hour of continuous speech is simulated from those
// costs: back-to-back segments of random length between 1 and 8 s, each queued for transcription
// when it ends; the queue length every five minutes, the longest wait and how long the last
// transcript comes after the meeting's end show whether the transcriber keeps up.
//
// Run: taskset -c 0-3 build/bench/whisper_turbo_bench [--reps N] [--paths cpu,cpu-fa,cpu-sized,cpu-sized-fa,gpu]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "median.hpp"
#include "sound/wav.hpp"
#include "whisper_bench_support.hpp"
#include "whisper_compute.hpp"
#include "whisper_provider.hpp"

namespace {

namespace fs = std::filesystem;
using meeting_capture::WhisperCompute;

constexpr std::int32_t THREADS = 4;
constexpr std::size_t RATE = 16000;
const std::vector<int> LENGTHS = {1, 2, 4, 8};

struct Path {
  std::string name;
  WhisperCompute compute;
};

using bench::median;

// Speech of the given length: jfk.wav, repeated if needed.
std::vector<float> speech(int seconds) {
  static const std::vector<float> jfk = [] {
    auto wav = meeting_capture::test::read_wav(fs::path(QUILLORA_JFK_WAV));
    if (!wav) {
      std::cerr << "jfk.wav: " << wav.error() << "\n";
      std::exit(1);
    }
    return meeting_capture::test::to_mono(*wav);
  }();
  std::vector<float> samples(static_cast<std::size_t>(seconds) * RATE);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = jfk[i % jfk.size()];
  return samples;
}

// Seconds per segment of each measured length; other lengths interpolated linearly.
struct CostCurve {
  std::map<int, double> seconds;
  double at(double length) const {
    auto hi = seconds.lower_bound(static_cast<int>(std::ceil(length)));
    if (hi == seconds.end()) return std::prev(hi)->second * length / std::prev(hi)->first;
    if (hi == seconds.begin()) return hi->second;
    auto lo = std::prev(hi);
    const double f = (length - lo->first) / (hi->first - lo->first);
    return lo->second + f * (hi->second - lo->second);
  }
};

void simulate_hour(const std::string& name, const CostCurve& cost) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> length(1.0, 8.0);
  constexpr double HOUR = 3600.0;
  std::deque<double> arrivals;                      // end times of segments not yet transcribed
  std::vector<std::pair<double, double>> segments;  // (end time, length)
  for (double t = 0.0; t < HOUR;) {
    const double l = length(rng);
    t += l;
    segments.push_back({t, l});
  }
  // One transcriber: each segment starts when it has ended and the one before is done.
  double busy_until = 0.0;
  double longest_wait = 0.0;
  std::vector<double> done(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [end, l] = segments[i];
    const double start = std::max(end, busy_until);
    busy_until = start + cost.at(l);
    done[i] = busy_until;
    longest_wait = std::max(longest_wait, busy_until - end);
  }
  std::printf("  %-12s queue every 5 min:", name.c_str());
  for (double t = 300.0; t <= HOUR; t += 300.0) {
    // Segments ended by t whose transcript is not yet done.
    std::size_t queued = 0;
    for (std::size_t i = 0; i < segments.size() && segments[i].first <= t; ++i) queued += done[i] > t;
    std::printf(" %zu", queued);
  }
  const double meeting_end = segments.back().first;
  std::printf("\n            %zu segments; longest wait %.1f s; last transcript %.1f s after the meeting\n",
              segments.size(), longest_wait, std::max(0.0, busy_until - meeting_end));
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::string wanted = "cpu,cpu-fa,cpu-sized,cpu-sized-fa,gpu";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--paths") == 0) wanted = argv[i + 1];
  }
  const fs::path model_path = QUILLORA_TURBO_TEST_MODEL;
  if (!fs::exists(model_path)) {
    std::cerr << model_path << " is missing: build the target whisper_turbo_test_model\n";
    return 1;
  }

  WhisperCompute cpu = meeting_capture::default_compute();
  cpu.use_gpu = false;
  WhisperCompute cpu_fa = cpu;
  cpu_fa.flash_attn = true;
  WhisperCompute cpu_sized = cpu;
  cpu_sized.window_padding = 64;
  cpu_sized.window_minimum = 300;
  WhisperCompute cpu_sized_fa = cpu_sized;
  cpu_sized_fa.flash_attn = true;
  std::vector<Path> paths = {
      {"cpu", cpu}, {"cpu-fa", cpu_fa}, {"cpu-sized", cpu_sized}, {"cpu-sized-fa", cpu_sized_fa}};
  if (meeting_capture::whisper_gpu_available()) paths.push_back({"gpu", meeting_capture::default_compute()});
  std::erase_if(paths,
                [&](const Path& p) { return ("," + wanted + ",").find("," + p.name + ",") == std::string::npos; });

  std::map<std::string, CostCurve> costs;
  std::printf("%-12s %6s %10s %8s %12s\n", "path", "length", "time", "RTF", "vs cpu");
  for (const auto& path : paths) {
    auto provider = bench::provider_or_exit(model_path, path.compute, THREADS);
    (void)provider.transcribe(speech(1), "de");  // warm-up: first-use allocations
    for (int length : LENGTHS) {
      const auto samples = speech(length);
      std::vector<double> times;
      std::size_t text_bytes = 0;
      for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto text = provider.transcribe(samples, "de");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!text) {
          std::cerr << text.error().text() << "\n";
          return 1;
        }
        text_bytes = text->size();
      }
      const double t = median(times);
      costs[path.name].seconds[length] = t;
      const auto& base = costs["cpu"].seconds;
      const auto b = base.find(length);
      std::printf("%-12s %4d s %9.2fs %8.2f", path.name.c_str(), length, t, t / length);
      if (b != base.end()) {
        std::printf(" %11.2fx", t / b->second);
      } else {
        std::printf(" %12s", "");
      }
      // Random weights decode arbitrary tokens: the text's length shows how much decoding was timed.
      std::printf("  text %zu bytes\n", text_bytes);
      std::fflush(stdout);
    }
  }
  std::printf("\nA simulated hour of continuous speech (back-to-back segments of 1-8 s):\n");
  for (const auto& path : paths) simulate_hour(path.name, costs[path.name]);
  return 0;
}
