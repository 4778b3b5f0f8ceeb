// Packing waiting speech segments into one whisper.cpp window against one call per segment: the
// measurement behind the transcriber's catch-up (segment_packing.hpp).
//
// accuracy  The real base model at 4 threads on runs of consecutive segments as the segmenter hands
//           them out (speech with its pre-roll and hangover of silence): English (jfk.wav cut at its
//           pauses), espeak-ng German short, middle and long, speech between silence and noise, and
//           silence, noise, rumble and mains hum alone (German and English). Each run is transcribed one call per
//           segment (the baseline) and packed as the transcriber packs a backlog, for each gap given. Per run and in
//           all: word error rate of each segment's text against what was said in it; attribution, the share of
//           recognised words that land in the segment in which they were spoken (one alignment of all the run's words,
//           each word labelled with its segment); the silence and noise segments that gave text past the filter; the
//           time of both ways.
// hour      The product model's shape (random-weight large-v3-turbo q5_0) at 4 threads with the
//           product's parameters: the time of one call for a single segment of 1, 2, 4 and 8 s and
//           for packed windows filled to about 10, 20 and 30 s, each with its number of encoder passes
//           (random weights decode arbitrary text, whose timestamps can make whisper.cpp encode the
//           rest of the audio again; a real model does not, so each call is costed at its time per
//           pass). Then an hour of back-to-back 1-8 s segments simulated from those costs, one call
//           per segment (the baseline) against packing whenever two or more wait: the queue every five
//           minutes, the longest wait and how long after the meeting the last transcript comes; and
//           again from the encoder passes alone plus a trained model's decoding.
//
// Run: taskset -c 0-3 build/bench/whisper_packing_bench [--part accuracy|hour] [--gaps 300,600,1000] [--reps N]
//      [--runs NAME] [--verbose] [--results] [--costs SINGLE,WINDOW]
// (--runs keeps the accuracy runs whose name contains NAME; --verbose prints each segment's texts,
// --results the model's timed results of each packed window; --costs skips the hour's measurements
// and simulates from the given seconds per single segment and per packed window.)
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

#include <whisper.h>

#include "files/temp_dir.hpp"
#include "filter.hpp"
#include "segment_packing.hpp"
#include "sound/speech.hpp"
#include "sound/wav.hpp"
#include "sound/words.hpp"
#include "transcription_batches.hpp"
#include "whisper_bench_support.hpp"
#include "whisper_params.hpp"
#include "whisper_provider.hpp"

namespace {

namespace fs = std::filesystem;
namespace mc = meeting_capture;
using mc::Segment;

constexpr std::int32_t THREADS = 4;
constexpr std::size_t RATE = 16000;
// What the segmenter keeps around speech: its pre-roll before, its hangover after.
constexpr std::size_t LEAD = mc::PRE_ROLL_FRAMES * 256;
constexpr std::size_t TAIL = mc::HANGOVER_FRAMES * 256;

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<float> jfk() {
  static const std::vector<float> all = [] {
    auto wav = mc::test::read_wav(fs::path(QUILLORA_JFK_WAV));
    if (!wav) {
      std::cerr << "jfk.wav: " << wav.error() << "\n";
      std::exit(1);
    }
    return mc::test::to_mono(*wav);
  }();
  return all;
}

std::vector<float> slice(const std::vector<float>& all, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * RATE);
  const auto to = std::min(all.size(), static_cast<std::size_t>(to_s * RATE));
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)};
}

// One segment as the transcriber gets it, with what was said in it (empty: silence or noise).
struct Spoken {
  std::string reference;
  std::vector<float> samples;
};

struct Run {
  std::string name;
  std::string language;
  std::vector<Spoken> segments;
};

Spoken framed(std::string reference, const std::vector<float>& speech) {
  std::vector<float> samples(LEAD, 0.0f);
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.resize(samples.size() + TAIL, 0.0f);
  return {std::move(reference), std::move(samples)};
}

// Rumble: white noise through a leaky integrator (most of its power below 100 Hz), scaled to an RMS.
std::vector<float> rumble(double seconds, float rms, unsigned seed) {
  auto samples = bench::gaussian_noise(seconds, 1.0f, seed);
  float level = 0.0f;
  double power = 0.0;
  for (float& s : samples) {
    level = 0.995f * level + s;
    s = level;
    power += static_cast<double>(s) * s;
  }
  const auto scale = static_cast<float>(rms / std::sqrt(power / static_cast<double>(samples.size())));
  for (float& s : samples) s *= scale;
  return samples;
}

// Mains hum: 50 Hz and its odd harmonics, about -30 dBFS.
std::vector<float> hum(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * RATE));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    samples[i] = static_cast<float>(0.03 * std::sin(2 * M_PI * 50 * t) + 0.015 * std::sin(2 * M_PI * 150 * t) +
                                    0.008 * std::sin(2 * M_PI * 250 * t));
  }
  return samples;
}

Spoken german(const std::string& text, const fs::path& work) {
  auto samples = mc::test::speech_samples("de", text, work);
  if (!samples) {
    std::cerr << "espeak-ng: " << samples.error() << "\n";
    std::exit(1);
  }
  return framed(text, *samples);
}

std::vector<Run> runs(const fs::path& work) {
  const auto all = jfk();
  std::vector<Run> out;
  // jfk.wav cut at its pauses, as the segmenter cuts it.
  out.push_back({"en, jfk.wav in three",
                 "en",
                 {{"And so my fellow Americans", slice(all, 0.0, 3.0)},
                  {"ask not what your country can do for you", slice(all, 3.0, 8.0)},
                  {"ask what you can do for your country", slice(all, 8.0, 11.0)}}});
  out.push_back({"de, short", "de", {}});
  for (const char* text : {"Danke.", "Ja, gut.", "Alles klar, bis morgen.", "Genau, das machen wir so.",
                           "Wir sprechen morgen über die Kosten.", "Okay.", "Das neue Team beginnt im Januar."}) {
    out.back().segments.push_back(german(text, work));
  }
  out.push_back({"de, middle", "de", {}});
  for (const char* text :
       {"Guten Morgen, wir beginnen jetzt mit dem Meeting.", "Die Kunden sind mit dem neuen Produkt sehr zufrieden.",
        "Unser Projekt ist im Zeitplan.", "Wir verschieben den Termin auf nächste Woche.",
        "Die Zahlen für den Umsatz sind gut.", "Bitte schickt mir die Unterlagen bis Freitag.",
        "Der Kunde möchte eine Vorführung im März.", "Ich übernehme die Aufgabe mit der Dokumentation."}) {
    out.back().segments.push_back(german(text, work));
  }
  out.push_back({"de, long", "de", {}});
  for (const char* text :
       {"Wir verschieben den Termin auf nächste Woche, weil die Zahlen für den Umsatz noch nicht fertig sind.",
        "Die Kunden sind mit dem neuen Produkt sehr zufrieden, und das Team plant schon die nächste Version.",
        "Wir sprechen morgen über die Kosten und verschieben den Termin, weil die Zahlen noch fehlen.",
        "Die Präsentation ist auf dem gemeinsamen Laufwerk, lasst uns die offenen Fragen am Ende klären."}) {
    out.back().segments.push_back(german(text, work));
  }
  out.push_back({"de, speech between silence and noise",
                 "de",
                 {german("Guten Morgen, wir beginnen jetzt mit dem Meeting.", work),
                  {"", bench::gaussian_noise(2.0, 0.01f, 3)},
                  german("Unser Projekt ist im Zeitplan.", work),
                  {"", std::vector<float>(RATE, 0.0f)},
                  {"", bench::gaussian_noise(3.0, 0.03f, 5)},
                  german("Vielen Dank, wir sehen uns morgen wieder.", work)}});
  out.push_back({"de, silence and noise alone", "de", {}});
  for (double seconds : {1.0, 4.0, 8.0}) {
    out.back().segments.push_back({"", std::vector<float>(static_cast<std::size_t>(seconds * RATE), 0.0f)});
    out.back().segments.push_back({"", bench::gaussian_noise(seconds, 0.01f, 3)});  // -40 dBFS
    out.back().segments.push_back({"", bench::gaussian_noise(seconds, 0.03f, 5)});  // about -30 dBFS
  }
  out.push_back({"de, rumble and hum alone", "de", {}});
  for (double seconds : {2.0, 6.0}) {
    out.back().segments.push_back({"", rumble(seconds, 0.03f, 7)});
    out.back().segments.push_back({"", hum(seconds)});
  }
  out.push_back({"en, silence and noise alone",
                 "en",
                 {{"", std::vector<float>(RATE, 0.0f)},
                  {"", bench::gaussian_noise(4.0, 0.01f, 11)},
                  {"", rumble(4.0, 0.03f, 13)},
                  {"", hum(4.0)},
                  {"", bench::gaussian_noise(8.0, 0.03f, 17)}}});
  return out;
}

// What the page would get for each segment: the text if the filter lets it pass, else nothing.
std::string shown(const std::expected<std::string, mc::CaptureError>& text) {
  if (!text) return "<error: " + text.error().text() + ">";
  return mc::should_emit_transcript(*text) ? *text : std::string();
}

struct Outcome {
  std::vector<std::string> texts;
  double seconds = 0.0;
  int calls = 0;
};

Outcome one_by_one(mc::WhisperProvider& provider, const Run& run) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& segment : run.segments) {
    out.texts.push_back(shown(provider.transcribe(segment.samples, run.language)));
    ++out.calls;
  }
  out.seconds = seconds_since(start);
  return out;
}

// --results: the spans of a packed window and the model's timed results for it (a second call).
bool print_timed_results = false;

void print_window(mc::WhisperProvider& provider, std::span<const Segment> batch, const std::string& language,
                  std::uint64_t gap_ms) {
  const auto window = mc::pack_window(batch, gap_ms);
  for (const auto& span : window.spans) std::printf("      span %llu-%llu\n", ull(span.start_ms), ull(span.end_ms));
  auto results = provider.transcribe_timed(window.samples, language);
  if (!results) return;
  for (const auto& r : *results) {
    std::printf("      result %6llu-%6llu nsp %.2f\n", ull(r.start_ms), ull(r.end_ms), r.no_speech_prob);
    for (const auto& t : r.tokens)
      std::printf("        %6llu-%6llu \"%s\"\n", ull(t.start_ms), ull(t.end_ms), t.text.c_str());
  }
}

// The whole run waiting at once, packed as the transcriber packs its backlog.
Outcome packed(mc::WhisperProvider& provider, const Run& run, std::uint64_t gap_ms) {
  std::deque<Segment> waiting;
  for (const auto& segment : run.segments) waiting.push_back({segment.samples, 0, 0});
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  while (!waiting.empty()) {
    const std::size_t count = mc::segments_in_window(waiting, gap_ms);
    std::vector<Segment> batch(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count));
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count));
    for (const auto& text : mc::transcribe_batch(provider, batch, run.language, gap_ms))
      out.texts.push_back(shown(text));
    if (print_timed_results && batch.size() > 1) print_window(provider, batch, run.language, gap_ms);
    ++out.calls;
  }
  out.seconds = seconds_since(start);
  return out;
}

struct Score {
  double errors = 0.0;
  double words = 0.0;
  std::size_t hits = 0;
  std::size_t in_place = 0;
  int quiet = 0;
  int quiet_with_text = 0;
};

Score score(const Run& run, const std::vector<std::string>& texts) {
  Score s;
  std::vector<std::string> reference, hypothesis;
  std::vector<std::size_t> reference_segment, hypothesis_segment;
  for (std::size_t i = 0; i < run.segments.size(); ++i) {
    const auto& said = run.segments[i].reference;
    if (said.empty()) {
      ++s.quiet;
      s.quiet_with_text += !texts[i].empty();
    } else {
      const double n = static_cast<double>(mc::test::words(said).size());
      s.errors += mc::test::word_error_rate(said, texts[i]) * n;
      s.words += n;
    }
    for (auto& w : mc::test::words(said)) {
      reference.push_back(std::move(w));
      reference_segment.push_back(i);
    }
    for (auto& w : mc::test::words(texts[i])) {
      hypothesis.push_back(std::move(w));
      hypothesis_segment.push_back(i);
    }
  }
  for (const auto& [r, h] : mc::test::matched_words(reference, hypothesis)) {
    ++s.hits;
    s.in_place += reference_segment[r] == hypothesis_segment[h];
  }
  return s;
}

void add(Score& total, const Score& s) {
  total.errors += s.errors;
  total.words += s.words;
  total.hits += s.hits;
  total.in_place += s.in_place;
  total.quiet += s.quiet;
  total.quiet_with_text += s.quiet_with_text;
}

void print_score(const char* label, const Score& s, const Outcome& o) {
  std::printf(
      "    %-14s WER %5.1f %%  attribution %5.1f %% (%zu/%zu)  silence/noise with text %d/%d  %2d calls %7.2f s\n",
      label, s.words > 0 ? 100.0 * s.errors / s.words : 0.0,
      s.hits > 0 ? 100.0 * static_cast<double>(s.in_place) / static_cast<double>(s.hits) : 100.0, s.in_place, s.hits,
      s.quiet_with_text, s.quiet, o.calls, o.seconds);
}

int accuracy(const std::vector<std::uint64_t>& gaps, bool verbose, const std::string& only) {
  const fs::path model_path = QUILLORA_BASE_TEST_MODEL;
  if (model_path.empty() || !fs::exists(model_path)) {
    std::cerr << "the real base speech model is unavailable (not fetched at configure time)\n";
    return 1;
  }
  mc::test::TempDir work;
  auto all = runs(work.path());
  std::erase_if(all, [&](const Run& run) { return run.name.find(only) == std::string::npos; });
  auto provider = bench::provider_or_exit(model_path, mc::default_compute(), THREADS);
  (void)provider.transcribe(slice(jfk(), 0.0, 1.0), std::string("en"));  // warm-up: first-use allocations

  std::printf("== accuracy: real base model, %d threads\n", THREADS);
  Score single_total;
  Outcome single_time;
  std::map<std::uint64_t, Score> packed_total;
  std::map<std::uint64_t, Outcome> packed_time;
  for (const auto& run : all) {
    double audio = 0.0;
    for (const auto& s : run.segments) audio += static_cast<double>(s.samples.size()) / RATE;
    std::printf("\n  %s: %zu segments, %.1f s of audio\n", run.name.c_str(), run.segments.size(), audio);
    const Outcome single = one_by_one(provider, run);
    const Score base = score(run, single.texts);
    print_score("one by one", base, single);
    add(single_total, base);
    single_time.seconds += single.seconds;
    single_time.calls += single.calls;
    std::vector<Outcome> by_gap;
    for (std::uint64_t gap : gaps) {
      const Outcome p = packed(provider, run, gap);
      const Score s = score(run, p.texts);
      const std::string label = "packed " + std::to_string(gap) + " ms";
      print_score(label.c_str(), s, p);
      add(packed_total[gap], s);
      packed_time[gap].seconds += p.seconds;
      packed_time[gap].calls += p.calls;
      by_gap.push_back(p);
    }
    if (verbose) {
      for (std::size_t i = 0; i < run.segments.size(); ++i) {
        std::printf("      [%zu] said   \"%s\"\n      [%zu] single \"%s\"\n", i, run.segments[i].reference.c_str(), i,
                    single.texts[i].c_str());
        for (std::size_t g = 0; g < gaps.size(); ++g) {
          std::printf("      [%zu] %4llu ms \"%s\"\n", i, static_cast<unsigned long long>(gaps[g]),
                      by_gap[g].texts[i].c_str());
        }
      }
    }
    std::fflush(stdout);
  }

  std::printf("\n  all runs:\n");
  print_score("one by one", single_total, single_time);
  for (std::uint64_t gap : gaps) {
    const std::string label = "packed " + std::to_string(gap) + " ms";
    print_score(label.c_str(), packed_total[gap], packed_time[gap]);
    const Score& s = packed_total[gap];
    // Runs without speech (--runs alone) have no words to miss.
    auto rate = [](const Score& of) { return of.words > 0 ? of.errors / of.words : 0.0; };
    const double wer = rate(s), base_wer = rate(single_total);
    const double attribution = static_cast<double>(s.in_place) / static_cast<double>(std::max<std::size_t>(s.hits, 1));
    std::printf(
        "      accepted: WER %s one by one (%.1f vs %.1f %%), attribution %s 97 %%, silence and noise %s; "
        "%.2fx the time of one by one\n",
        wer <= base_wer ? "<=" : ">", 100.0 * wer, 100.0 * base_wer, attribution >= 0.97 ? ">=" : "<",
        s.quiet_with_text == 0 ? "gave no text" : "GAVE TEXT", packed_time[gap].seconds / single_time.seconds);
  }
  return 0;
}

// --- hour --------------------------------------------------------------------------------------

// Speech of the given length: jfk.wav, repeated if needed.
std::vector<float> speech(double seconds) {
  const auto all = jfk();
  std::vector<float> samples(static_cast<std::size_t>(seconds * RATE));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = all[i % all.size()];
  return samples;
}

struct CallCost {
  double seconds = 0.0;
  int passes = 0;
  double encoding = 0.0;  // of `seconds`, from each encoder pass's start to its first decoding step
  double per_pass() const { return seconds / std::max(passes, 1); }
  double encoding_per_pass() const { return encoding / std::max(passes, 1); }
};

// One whisper.cpp call with the product's parameters on a context of its own, counting the
// encoder passes (whisper.cpp's timings give averages, not counts).
class TimedCalls {
 public:
  explicit TimedCalls(const fs::path& model) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    context_ = whisper_init_from_file_with_params_no_state(model.c_str(), params);
    state_ = context_ ? whisper_init_state(context_) : nullptr;
    if (!state_) {
      std::cerr << "cannot load " << model << "\n";
      std::exit(1);
    }
  }
  ~TimedCalls() {
    whisper_free_state(state_);
    whisper_free(context_);
  }
  TimedCalls(const TimedCalls&) = delete;
  TimedCalls& operator=(const TimedCalls&) = delete;

  CallCost call(const std::vector<float>& samples, bool timed) {
    const std::optional<std::string> language = "de";
    whisper_full_params params = mc::make_full_params(language, THREADS, 0);
    params.token_timestamps = timed;
    // The decoder's first step marks the end of an encoder pass. What the call costs beyond its
    // passes is decoding, which random weights inflate (temperature fallbacks on arbitrary text).
    struct Passes {
      int count = 0;
      std::chrono::steady_clock::time_point began;
      bool encoding = false;
      double seconds = 0.0;
    } passes;
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) {
      auto& p = *static_cast<Passes*>(data);
      ++p.count;
      p.began = std::chrono::steady_clock::now();
      p.encoding = true;
      return true;
    };
    params.encoder_begin_callback_user_data = &passes;
    params.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*, int, float*,
                                       void* data) {
      auto& p = *static_cast<Passes*>(data);
      if (!p.encoding) return;
      p.seconds += seconds_since(p.began);
      p.encoding = false;
    };
    params.logits_filter_callback_user_data = &passes;
    const auto start = std::chrono::steady_clock::now();
    if (whisper_full_with_state(context_, state_, params, samples.data(), static_cast<int>(samples.size())) != 0) {
      std::cerr << "whisper_full_with_state failed\n";
      std::exit(1);
    }
    return {seconds_since(start), passes.count, passes.seconds};
  }

 private:
  whisper_context* context_ = nullptr;
  whisper_state* state_ = nullptr;
};

// The time of a call covering this much audio, interpolated linearly between the measured ones.
struct CostCurve {
  std::map<double, double> seconds;  // audio length → one-pass time
  double at(double length) const {
    auto hi = seconds.lower_bound(length);
    if (hi == seconds.end()) return std::prev(hi)->second;
    if (hi == seconds.begin()) return hi->second;
    auto lo = std::prev(hi);
    return lo->second + (length - lo->first) / (hi->first - lo->first) * (hi->second - lo->second);
  }
};

struct Simulated {
  std::vector<std::size_t> queue_every_5_min;
  double longest_wait = 0.0;
  double last_after_end = 0.0;
  std::size_t segments = 0;
  std::size_t calls = 0;
  std::size_t most_waiting = 0;
};

// Back-to-back segments of 1-8 s for an hour, each queued when it ends; one transcriber that, when
// free, takes one segment, or with packing every waiting segment one window holds.
Simulated simulate_hour(const CostCurve& single, const CostCurve& window, bool packing) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> length(1.0, 8.0);
  std::vector<std::pair<double, double>> segments;  // (end time, length)
  for (double t = 0.0; t < 3600.0;) {
    const double l = length(rng);
    t += l;
    segments.push_back({t, l});
  }
  Simulated out;
  out.segments = segments.size();
  std::vector<double> done(segments.size());
  double now = 0.0;
  std::size_t next = 0;
  while (next < segments.size()) {
    now = std::max(now, segments[next].first);
    // (No window holds more than 30 segments of at least 1 s.)
    std::deque<Segment> waiting;
    std::size_t count_waiting = 0;
    for (std::size_t i = next; i < segments.size() && segments[i].first <= now; ++i, ++count_waiting) {
      if (waiting.size() < 30) {
        waiting.push_back({std::vector<float>(static_cast<std::size_t>(segments[i].second * RATE)), 0, 0});
      }
    }
    out.most_waiting = std::max(out.most_waiting, count_waiting);
    const std::size_t count = packing ? mc::segments_in_window(waiting) : 1;
    double audio = 0.0;
    for (std::size_t i = 0; i < count; ++i) audio += segments[next + i].second;
    audio += static_cast<double>(count - 1) * static_cast<double>(mc::PACKING_GAP_MS) / 1000.0;
    now += count == 1 ? single.at(audio) : window.at(audio);
    for (std::size_t i = 0; i < count; ++i) {
      done[next + i] = now;
      out.longest_wait = std::max(out.longest_wait, now - segments[next + i].first);
    }
    next += count;
    ++out.calls;
  }
  for (double t = 300.0; t <= 3600.0; t += 300.0) {
    std::size_t queued = 0;
    for (std::size_t i = 0; i < segments.size() && segments[i].first <= t; ++i) queued += done[i] > t;
    out.queue_every_5_min.push_back(queued);
  }
  out.last_after_end = std::max(0.0, now - segments.back().first);
  return out;
}

void print_hour(const char* name, const Simulated& s) {
  std::printf("  %-22s queue every 5 min:", name);
  for (std::size_t q : s.queue_every_5_min) std::printf(" %zu", q);
  std::printf(
      "\n  %-22s %zu segments in %zu calls; at most %zu waiting; longest wait %.0f s; last transcript %.0f s "
      "(%.1f min) after the meeting\n",
      "", s.segments, s.calls, s.most_waiting, s.longest_wait, s.last_after_end, s.last_after_end / 60.0);
}

// Packed windows: `count` segments of `each` seconds with the product's gap.
std::vector<float> window_of(int count, double each) {
  std::vector<Segment> segments;
  for (int i = 0; i < count; ++i) segments.push_back({speech(each), 0, 0});
  return mc::pack_window(segments).samples;
}

void print_simulations(const CostCurve& single, const CostCurve& window, const char* costs = "those costs") {
  std::printf("\n  A simulated hour of back-to-back 1-8 s segments from %s:\n", costs);
  print_hour("one call per segment", simulate_hour(single, window, false));
  print_hour("packing when 2+ wait", simulate_hour(single, window, true));
}

// The simulation alone from given seconds per call (a single segment, a packed window).
int hour_from(double single_seconds, double window_seconds) {
  std::printf("== a simulated hour from given costs: %.1f s per single segment, %.1f s per packed window\n",
              single_seconds, window_seconds);
  CostCurve single, window;
  single.seconds[1.0] = single.seconds[8.0] = single_seconds;
  window.seconds[2.0] = window.seconds[30.0] = window_seconds;
  print_simulations(single, window);
  return 0;
}

// What a trained model's decoding adds to a call: a full window of speech is about 100 tokens, and
// the turbo model's four decoder layers take some milliseconds per token. Random weights decode
// arbitrary text, often to the token limit and again at each fallback temperature.
constexpr double DECODING_ALLOWANCE_S = 2.0;

int hour(int reps) {
  const fs::path model = QUILLORA_TURBO_TEST_MODEL;
  if (!fs::exists(model)) {
    std::cerr << model << " is missing: build the target whisper_turbo_test_model\n";
    return 1;
  }
  std::printf("== the product model's shape (random-weight large-v3-turbo q5_0), %d threads, product parameters\n",
              THREADS);
  TimedCalls calls(model);
  (void)calls.call(speech(1.0), false);  // warm-up

  auto measure = [&](const char* what, const std::vector<float>& samples, bool timed) {
    std::vector<CallCost> costs;
    for (int r = 0; r < reps; ++r) costs.push_back(calls.call(samples, timed));
    std::sort(costs.begin(), costs.end(), [](auto& a, auto& b) { return a.per_pass() < b.per_pass(); });
    const CallCost median = costs[costs.size() / 2];
    std::printf(
        "  %-34s %5.1f s of audio: %6.1f s, %d encoder pass(es) of %4.1f s, %6.1f s per pass (min %.1f, max %.1f)\n",
        what, static_cast<double>(samples.size()) / RATE, median.seconds, median.passes, median.encoding_per_pass(),
        median.per_pass(), costs.front().per_pass(), costs.back().per_pass());
    std::fflush(stdout);
    return median;
  };
  CostCurve single, window, single_encoding, window_encoding;
  for (double length : {1.0, 2.0, 4.0, 8.0}) {
    const std::string what = "one segment";
    const CallCost cost = measure(what.c_str(), speech(length), false);
    single.seconds[length] = cost.per_pass();
    single_encoding.seconds[length] = cost.encoding_per_pass() + DECODING_ALLOWANCE_S;
  }
  // About 10, 20 and 30 s of window (the last as full as 4.5 s segments fill it).
  for (const auto& [count, each] : std::vector<std::pair<int, double>>{{2, 4.5}, {4, 4.5}, {6, 4.4}}) {
    const auto samples = window_of(count, each);
    const std::string what = "packed window of " + std::to_string(count) + " segments";
    const CallCost cost = measure(what.c_str(), samples, true);
    window.seconds[static_cast<double>(samples.size()) / RATE] = cost.per_pass();
    window_encoding.seconds[static_cast<double>(samples.size()) / RATE] =
        cost.encoding_per_pass() + DECODING_ALLOWANCE_S;
  }

  print_simulations(single, window);
  print_simulations(single_encoding, window_encoding, "the encoder passes and a trained model's decoding");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string part = "accuracy,hour";
  std::vector<std::uint64_t> gaps = {mc::PACKING_GAP_MS};
  int reps = 1;
  bool verbose = false;
  std::string only;
  double given_single = 0.0, given_window = 0.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
      continue;
    }
    if (std::strcmp(argv[i], "--results") == 0) {
      print_timed_results = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (std::strcmp(argv[i], "--part") == 0) part = argv[i + 1];
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--costs") == 0 &&
        std::sscanf(argv[i + 1], "%lf,%lf", &given_single, &given_window) != 2) {
      std::cerr << "--costs SINGLE,WINDOW (seconds per call)\n";
      return 1;
    }
    if (std::strcmp(argv[i], "--gaps") == 0) {
      gaps.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        gaps.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
      }
    }
    ++i;
  }
  int rc = 0;
  if (part.find("accuracy") != std::string::npos) rc |= accuracy(gaps, verbose, only);
  if (part.find("hour") != std::string::npos)
    rc |= given_single > 0.0 ? hour_from(given_single, given_window) : hour(reps);
  return rc;
}
