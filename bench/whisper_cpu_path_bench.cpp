// Accuracy and speed of the ways whisper.cpp can compute on the CPU, with the real base model at
// 4 threads on speech segments of 1 to 8 s: whisper.cpp's full 30 s encoder window (the product's
// parameters, the baseline), the window sized to the segment with different padding and minimum,
// and flash attention. Prints, per configuration and segment length, the word error rate and the
// time against the baseline's, then what each configuration made of silence and noise. This is
// the measurement behind the product keeping the full window on the CPU.
//
// Run: taskset -c 0-3 build/bench/whisper_cpu_path_bench [--repeat N] [--threads N] [--config NAME]
//                                                       [--clips FIRST-LAST | --quiet-only]
// (--clips runs only those speech clips, counted from 0, and no silence or noise; --quiet-only
// only silence and noise: several processes can share a slow configuration.)
// (--config keeps the configurations whose name contains NAME; times are quoted against the
// baseline only when it runs in the same process. Accuracy does not depend on the thread count:
// on a busy machine, --threads 1 avoids whisper.cpp's threads waiting on each other.)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "files/temp_dir.hpp"
#include "sound/speech.hpp"
#include "sound/wav.hpp"
#include "sound/words.hpp"
#include "whisper_bench_support.hpp"
#include "whisper_provider.hpp"

namespace {

namespace fs = std::filesystem;
using meeting_capture::WhisperCompute;
using meeting_capture::test::word_error_rate;
using meeting_capture::test::words;

constexpr std::size_t RATE = 16000;

struct Clip {
  std::string language;
  std::string reference;  // empty: silence or noise, which must give no words
  std::vector<float> samples;
};

struct Config {
  std::string name;
  WhisperCompute compute;
};

std::vector<float> slice(const std::vector<float>& all, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * RATE);
  const auto to = std::min(all.size(), static_cast<std::size_t>(to_s * RATE));
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::vector<Clip> speech_clips(const fs::path& work) {
  std::vector<Clip> clips;
  auto jfk = meeting_capture::test::read_wav(fs::path(QUILLORA_JFK_WAV));
  if (!jfk) {
    std::cerr << "jfk.wav: " << jfk.error() << "\n";
    std::exit(1);
  }
  const auto all = meeting_capture::test::to_mono(*jfk);
  // Cut at the pauses of the recording.
  clips.push_back({"en", "And so my fellow Americans", slice(all, 0.0, 3.0)});
  clips.push_back({"en", "ask not what your country can do for you", slice(all, 3.0, 8.0)});
  clips.push_back({"en", "ask what you can do for your country", slice(all, 8.0, 11.0)});
  clips.push_back({"en", "And so my fellow Americans, ask not what your country can do for you", slice(all, 0.0, 8.0)});
  const char* german[] = {
      "Danke.",
      "Ja, gut.",
      "Alles klar, bis morgen.",
      "Genau, das machen wir so.",
      "Guten Morgen, wir beginnen jetzt mit dem Meeting.",
      "Die Kunden sind mit dem neuen Produkt sehr zufrieden.",
      "Unser Projekt ist im Zeitplan.",
      "Wir verschieben den Termin auf nächste Woche.",
      "Wir sprechen morgen über die Kosten.",
      "Die Zahlen für den Umsatz sind gut.",
      "Das neue Team beginnt im Januar.",
      "Wir verschieben den Termin auf nächste Woche, weil die Zahlen für den Umsatz noch nicht fertig sind.",
      "Die Kunden sind mit dem neuen Produkt sehr zufrieden, und das Team plant schon die nächste Version.",
      "Wir sprechen morgen über die Kosten und verschieben den Termin auf nächste Woche, weil die Zahlen für den "
      "Umsatz noch fehlen.",
      "Guten Morgen, wir beginnen jetzt mit dem Meeting. Unser Projekt ist im Zeitplan, und die Kunden sind mit dem "
      "neuen Produkt zufrieden.",
  };
  for (const char* text : german) {
    auto samples = meeting_capture::test::speech_samples("de", text, work);
    if (!samples) {
      std::cerr << "espeak-ng: " << samples.error() << "\n";
      std::exit(1);
    }
    clips.push_back({"de", text, std::move(*samples)});
  }
  return clips;
}

std::vector<Clip> quiet_clips() {
  std::vector<Clip> clips;
  for (double seconds : {1.0, 4.0, 8.0}) {
    clips.push_back({"de", "", std::vector<float>(static_cast<std::size_t>(seconds * RATE), 0.0f)});
    clips.push_back({"de", "", bench::gaussian_noise(seconds, 0.01f, 3)});  // -40 dBFS
    clips.push_back({"de", "", bench::gaussian_noise(seconds, 0.03f, 5)});  // about -30 dBFS
  }
  return clips;
}

// Length bucket of a segment: 1, 2, 4 or 8 s (the nearest power of two at or above, capped).
int bucket(std::size_t samples) {
  const double s = static_cast<double>(samples) / RATE;
  return s <= 1.25 ? 1 : s <= 2.5 ? 2 : s <= 5.0 ? 4 : 8;
}

struct Tally {
  double errors = 0.0;
  double words = 0.0;
  double seconds = 0.0;
  int clips = 0;
  int runaway = 0;  // more than two words beyond the reference: repetition or invented text
};

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  std::int32_t threads = 4;
  std::string only;
  std::size_t first_clip = 0;
  std::size_t last_clip = SIZE_MAX;
  bool quiet_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet-only") == 0) {
      quiet_only = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--config") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--clips") == 0 && std::sscanf(argv[i + 1], "%zu-%zu", &first_clip, &last_clip) != 2) {
      std::cerr << "--clips FIRST-LAST\n";
      return 1;
    }
    ++i;
  }
  const fs::path model_path = QUILLORA_BASE_TEST_MODEL;
  if (model_path.empty() || !fs::exists(model_path)) {
    std::cerr << "the real base speech model is unavailable (not fetched at configure time)\n";
    return 1;
  }
  meeting_capture::test::TempDir work;
  auto speech = quiet_only ? std::vector<Clip>() : speech_clips(work.path());
  const bool some_clips = first_clip != 0 || last_clip != SIZE_MAX;
  if (some_clips) {
    last_clip = std::min(last_clip, speech.size() - 1);
    speech = std::vector<Clip>(speech.begin() + static_cast<std::ptrdiff_t>(first_clip),
                               speech.begin() + static_cast<std::ptrdiff_t>(last_clip + 1));
  }
  const auto quiet = some_clips ? std::vector<Clip>() : quiet_clips();

  std::vector<Config> configs = {
      {"full window (baseline)", {.use_gpu = false, .flash_attn = false, .window_padding = {}}},
      {"full window, flash attention", {.use_gpu = false, .flash_attn = true, .window_padding = {}}},
      {"fitted +32", {.use_gpu = false, .flash_attn = false, .window_padding = 32}},
      {"fitted +64", {.use_gpu = false, .flash_attn = false, .window_padding = 64}},
      {"fitted +64, flash attention", {.use_gpu = false, .flash_attn = true, .window_padding = 64}},
      {"fitted +64 at least 4 s", {.use_gpu = false, .flash_attn = false, .window_padding = 64, .window_minimum = 200}},
      {"fitted +64 at least 6 s", {.use_gpu = false, .flash_attn = false, .window_padding = 64, .window_minimum = 300}},
  };

  std::erase_if(configs, [&](const Config& c) { return c.name.find(only) == std::string::npos; });
  std::map<int, double> baseline_seconds;
  for (const auto& config : configs) {
    auto provider = bench::provider_or_exit(model_path, config.compute, threads);
    std::map<int, Tally> tallies;
    std::printf("\n== %s\n", config.name.c_str());
    for (const auto& clip : speech) {
      std::string text;
      double best = 1e9;
      for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto result = provider.transcribe(clip.samples, clip.language);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        text = result ? *result : "<error: " + result.error().text() + ">";
      }
      const double n = static_cast<double>(words(clip.reference).size());
      const double wer = word_error_rate(clip.reference, text);
      auto& t = tallies[bucket(clip.samples.size())];
      t.errors += wer * n;
      t.words += n;
      t.seconds += best;
      t.clips += 1;
      if (static_cast<double>(words(text).size()) > n + 2) t.runaway += 1;
      std::printf("  %4.1f s %s  WER %5.1f %%  %6.3f s  \"%s\"\n", static_cast<double>(clip.samples.size()) / RATE,
                  clip.language.c_str(), wer * 100.0, best, text.c_str());
      std::fflush(stdout);
    }
    Tally all;
    std::printf("  %-6s %8s %10s %12s %8s\n", "length", "WER %", "time/seg", "vs baseline", "runaway");
    for (const auto& [length, t] : tallies) {
      const double per_segment = t.seconds / t.clips;
      if (config.name.starts_with("full window (")) baseline_seconds[length] = per_segment;
      const double baseline = baseline_seconds.contains(length) ? baseline_seconds[length] : 0.0;
      std::printf("  %4d s %8.1f %9.3fs %11.2fx %8d\n", length, 100.0 * t.errors / t.words, per_segment,
                  baseline > 0.0 ? per_segment / baseline : 0.0, t.runaway);
      all.errors += t.errors;
      all.words += t.words;
      all.runaway += t.runaway;
    }
    if (all.words > 0) std::printf("  all    %8.1f %33d\n", 100.0 * all.errors / all.words, all.runaway);
    std::printf("  silence and noise (1, 4, 8 s; silence, -40 dBFS, -30 dBFS):");
    for (const auto& clip : quiet) {
      auto result = provider.transcribe(clip.samples, clip.language);
      std::printf(" \"%s\"", result ? result->c_str() : "<error>");
      std::fflush(stdout);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
