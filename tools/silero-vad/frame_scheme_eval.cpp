// Compares ways of answering 256-sample detector frames with Silero, which scores 512-sample
// windows, on real speech (jfk.wav and German espeak-ng sentences) and on non-speech (silence,
// noise, a tone). Prints one table; used to choose SileroDetector's scheme.
//
// Usage: silero_frame_scheme_eval JFK_WAV WORK_DIR
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "silero_detector.hpp"
#include "silero_model.hpp"
#include "sound/speech.hpp"
#include "sound/wav.hpp"
#include "vad.hpp"

namespace mc = meeting_capture;
using mc::FRAME_SAMPLES;
using Frame = std::span<const float, FRAME_SAMPLES>;
// Two detector frames fill one window; the schemes below rely on this when they split `win` into
// halves.
constexpr std::size_t W = mc::SILERO_WINDOW_SAMPLES;

namespace {

// Ends the program on failure, so a scheme can load its model in a member initializer. Each scheme
// holds its own model because the network carries state from one window to the next.
mc::SileroModel load() {
  auto m = mc::SileroModel::load_embedded();
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().c_str());
    std::exit(1);
  }
  return std::move(*m);
}

// Scheme interface: one call per frame, counts network runs.
struct Scheme : mc::VoiceActivityDetector {
  std::size_t runs = 0;
};

// One window per two frames: the second frame of a pair runs [first, second]; the first frame
// of the next pair repeats that answer. The product's detector.
struct PairScheme : Scheme {
  mc::SileroModel m = load();
  std::array<float, W> win{};
  // True while the first half of `win` holds a frame that still waits for its partner.
  bool half = false;
  float last = 0.0f;
  // Frames 0, 1, 2, 3 are answered with 0, p(0,1), p(0,1), p(2,3). The first frame of a pair thus
  // gets an answer that does not yet know it, which can delay an onset by one frame.
  float probability(Frame f) override {
    if (!half) {
      std::copy(f.begin(), f.end(), win.begin());
      half = true;
      return last;
    }
    std::copy(f.begin(), f.end(), win.begin() + FRAME_SAMPLES);
    half = false;
    ++runs;
    return last = m.window(win);
  }
};

// One network, one window per frame over the last 512 samples (state steps every 256 samples).
struct OverlapScheme : Scheme {
  mc::SileroModel m = load();
  std::array<float, W> win{};
  float probability(Frame f) override {
    // Moves the newer half to the front before the new frame overwrites it. For the very first
    // frame the older half is still zeros.
    std::copy(win.begin() + FRAME_SAMPLES, win.end(), win.begin());
    std::copy(f.begin(), f.end(), win.begin() + FRAME_SAMPLES);
    ++runs;
    return m.window(win);
  }
};

// Each frame alone, zero-padded to a window.
struct ZeroPadScheme : Scheme {
  mc::SileroModel m = load();
  float probability(Frame f) override {
    // Fresh zeros on each call, so no earlier frame is left in the second half; the past reaches
    // the network only through the model's state.
    std::array<float, W> win{};
    std::copy(f.begin(), f.end(), win.begin());
    ++runs;
    return m.window(win);
  }
};

// Two networks half a window apart: every frame answered from its own latest window.
struct TwoPhaseScheme : Scheme {
  std::unique_ptr<mc::SileroDetector> d = std::move(*mc::SileroDetector::create());
  float probability(Frame f) override {
    ++runs;
    return d->probability(f);
  }
};

// Ignored frames are still fed to the scheme but count neither as speech nor as silence.
enum class Label : std::uint8_t { Speech, Silence, Ignore };

struct Signal {
  std::string name;
  std::vector<float> samples;
  std::vector<Label> labels;  // per frame
};

// Labels frames by the spoken stretches (first to last sample above -50 dBFS of each utterance);
// silence frames closer than `margin` frames to speech are not judged.
void append(Signal& s, const std::vector<float>& audio, bool speech) {
  // These start values form an empty range: if no sample is loud enough, `first` stays past the
  // end and no frame is labelled as speech.
  std::size_t first = audio.size(), last = 0;
  if (speech) {
    for (std::size_t i = 0; i < audio.size(); ++i)
      if (std::fabs(audio[i]) > 0.003f) {
        first = std::min(first, i);
        last = i;
      }
  }
  const std::size_t base = s.samples.size();
  s.samples.insert(s.samples.end(), audio.begin(), audio.end());
  for (std::size_t i = base; i < s.samples.size(); ++i) {
    const bool in = speech && i - base >= first && i - base <= last;
    // Frames are counted from the start of the signal, so one can straddle two appended pieces.
    // After 16000 samples of silence, frame 62 began at sample 15872 and is half full; it was
    // labelled silence, and the first spoken sample that falls into it turns it into speech.
    if (i % FRAME_SAMPLES == 0) s.labels.push_back(in ? Label::Speech : Label::Silence);
    else if (in) s.labels.back() = Label::Speech;
  }
}

// Call once, after the last append: the margin is applied only to speech already present. The
// zeros fill up the last frame, so 80000 samples become 80128, which is 313 frames.
void pad_to_frames(Signal& s) {
  const std::size_t rem = s.samples.size() % FRAME_SAMPLES;
  if (rem != 0) s.samples.resize(s.samples.size() + FRAME_SAMPLES - rem, 0.0f);
  s.labels.resize(s.samples.size() / FRAME_SAMPLES, Label::Silence);
  constexpr std::size_t margin = 20;  // 320 ms either side of speech is not judged as silence
  std::vector<Label> out = s.labels;
  for (std::size_t i = 0; i < s.labels.size(); ++i) {
    if (s.labels[i] != Label::Speech) continue;
    // The comparison keeps the unsigned subtraction from wrapping near the start. Speech in frame
    // 100 takes the silence of frames 80 to 120 out of the judgement.
    for (std::size_t j = i > margin ? i - margin : 0; j < std::min(s.labels.size(), i + margin + 1); ++j)
      if (out[j] == Label::Silence) out[j] = Label::Ignore;
  }
  s.labels = out;
}

// Holds plain sums and counts; percentages and means are formed only when the row is printed.
struct Stats {
  std::size_t speech = 0, speech_hit = 0, silence = 0, silence_hit = 0, runs = 0;
  double ms = 0, mae = 0;
  std::size_t mae_n = 0;
  std::size_t segments = 0, speech_covered = 0;
  double onset_ms = 0;  // summed over utterances: label start to the first speech answer
  std::size_t onsets = 0;
  double segment_ms = 0;
};

// Probabilities of the plain Silero stream: 512-sample windows from the signal's start.
std::vector<float> native_probabilities(const std::vector<float>& samples) {
  auto m = load();
  std::vector<float> out;
  for (std::size_t i = 0; i + W <= samples.size(); i += W)
    out.push_back(m.window(std::span<const float, W>(samples.data() + i, W)));
  return out;
}

// Needs a new scheme and a padded signal. The priming frames are run before the clock starts, so
// they are missing from the time but included in the scheme's count of runs.
void run(Scheme& scheme, const Signal& s, const std::vector<float>& native, Stats& st) {
  const std::array<float, FRAME_SAMPLES> zeros{};
  for (std::size_t i = 0; i < mc::PRIMING_FRAMES; ++i) scheme.probability(zeros);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::size_t> onset_starts;
  std::vector<bool> hits;
  for (std::size_t f = 0; f < s.labels.size(); ++f) {
    const float p = scheme.probability(Frame(s.samples.data() + f * FRAME_SAMPLES, FRAME_SAMPLES));
    const bool hit = p >= mc::SPEECH_THRESHOLD;
    hits.push_back(hit);
    if (s.labels[f] == Label::Speech) {
      ++st.speech;
      st.speech_hit += hit;
    } else if (s.labels[f] == Label::Silence) {
      ++st.silence;
      st.silence_hit += hit;
    }
    if (s.labels[f] == Label::Speech && (f == 0 || s.labels[f - 1] != Label::Speech)) {
      onset_starts.push_back(f);
    }
    // With an odd number of frames the last one has no native window: 313 frames give 156 windows,
    // and frame 312 would look for entry 156. It is left out of the mean.
    if (f / 2 < native.size()) {
      st.mae += std::fabs(p - native[f / 2]);
      ++st.mae_n;
    }
  }
  st.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (std::size_t f : onset_starts) {
    // Looks for the first hit from the label's start, at 16 ms a frame, so a hit three frames
    // later adds 48 ms. The search does not stop at the end of the utterance: a missed one is
    // charged up to the next hit or the end of the signal.
    std::size_t g = f;
    while (g < hits.size() && !hits[g]) ++g;
    st.onset_ms += static_cast<double>((g - f) * 16);
    ++st.onsets;
  }
}

// Feeds the signal through the real segmenter in 10 ms blocks and measures what its segments cover.
void segment(std::unique_ptr<Scheme> scheme, const Signal& s, Stats& st) {
  mc::SegmentAccumulator acc(std::move(scheme));
  std::vector<bool> covered(s.labels.size(), false);
  auto take = [&](const mc::Segment& seg) {
    ++st.segments;
    st.segment_ms += static_cast<double>(seg.end_ms - seg.start_ms);
    // Both ends are rounded down to whole frames and the end is exclusive: a segment from 100 to
    // 500 ms covers frames 6 to 30.
    for (std::size_t f = seg.start_ms / 16; f < std::min<std::size_t>(covered.size(), seg.end_ms / 16); ++f)
      covered[f] = true;
  };
  constexpr std::size_t block = 160;
  for (std::size_t i = 0; i < s.samples.size(); i += block) {
    const std::size_t n = std::min(block, s.samples.size() - i);
    // At 16 samples per millisecond, i / 16 is the block's start time in milliseconds. The last
    // block may be shorter.
    for (auto& seg : acc.push(i / 16, std::span<const float>(s.samples.data() + i, n))) take(seg);
  }
  // Collects a segment still open when the signal ends; without this its frames would count as
  // uncovered.
  if (auto seg = acc.finish()) take(*seg);
  // Only speech frames count here. Segments raised by noise show up in the number and total length
  // of segments instead.
  for (std::size_t f = 0; f < s.labels.size(); ++f)
    if (s.labels[f] == Label::Speech && covered[f]) ++st.speech_covered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s JFK_WAV WORK_DIR\n", argv[0]);
    return 2;
  }
  const std::string jfk_wav = argv[1];
  const std::filesystem::path work = argv[2];
  std::vector<Signal> signals;
  // Silence around the speech gives the false positive rate something to measure and each onset a
  // clear start.
  const std::vector<float> second(16000, 0.0f);

  auto jfk = meeting_capture::test::read_wav(jfk_wav);
  if (!jfk) {
    std::fprintf(stderr, "%s\n", jfk.error().c_str());
    return 1;
  }
  {
    Signal s{"jfk", {}, {}};
    append(s, second, false);
    append(s, mc::test::to_mono(*jfk), true);
    append(s, second, false);
    signals.push_back(std::move(s));
  }
  {
    Signal s{"german", {}, {}};
    const char* sentences[] = {
        "Guten Morgen, wir beginnen jetzt mit der Besprechung.",
        "Das Budget für das nächste Quartal ist noch nicht freigegeben.",
        "Kannst du mir bitte die Zahlen bis Freitag schicken?",
        "Ja.",
        "Wir treffen uns nächste Woche wieder um zehn Uhr.",
    };
    append(s, second, false);
    for (const char* text : sentences) {
      auto speech = mc::test::speech_samples("de", text, work);
      if (!speech) {
        std::fprintf(stderr, "%s\n", speech.error().c_str());
        return 1;
      }
      append(s, *speech, true);
      // A pause of 1.5 s is longer than the unjudged margins of 320 ms on both sides, so some
      // silence remains to be judged between sentences.
      append(s, std::vector<float>(24000, 0.0f), false);
    }
    signals.push_back(std::move(s));
  }
  {
    // The fixed seed repeats the same noise on every run, so tables from one build can be
    // compared.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> a(80000);
    // append copies the samples, so `a` can be refilled for the next signal.
    const auto add = [&](const char* name) {
      Signal s{name, {}, {}};
      append(s, a, false);
      signals.push_back(std::move(s));
    };
    for (auto& x : a) x = 0.01f * noise(rng);
    add("noise-40dB");
    for (auto& x : a) x = 0.05f * noise(rng);
    add("noise-26dB");
    for (std::size_t i = 0; i < a.size(); ++i)
      a[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    add("tone-440Hz");
    std::fill(a.begin(), a.end(), 0.0f);
    add("zeros");
  }
  // Has to come before any scheme runs, because run reads whole frames and would otherwise read
  // past the last sample.
  for (auto& s : signals) pad_to_frames(s);

  using Make = std::function<std::unique_ptr<Scheme>()>;
  // Factories rather than objects: run and segment each need a scheme whose state has seen nothing
  // yet.
  const std::vector<std::pair<std::string, Make>> schemes = {
      {"pair (1 window / 2 frames)", [] { return std::make_unique<PairScheme>(); }},
      {"overlap (1 state, stride 256)", [] { return std::make_unique<OverlapScheme>(); }},
      {"zero-padded 256", [] { return std::make_unique<ZeroPadScheme>(); }},
      {"two-phase (2 states, stride 512)", [] { return std::make_unique<TwoPhaseScheme>(); }},
  };

  std::printf("%-34s %-11s %8s %8s %8s %9s %7s %9s %6s %9s %8s\n", "scheme", "signal", "speech%", "onset_ms", "silFP%",
              "MAEnative", "runs/f", "us/frame", "segs", "covered%", "seg_s");
  for (const auto& s : signals) {
    const auto native = native_probabilities(s.samples);
    for (const auto& [name, make] : schemes) {
      Stats st;
      auto scheme = make();
      run(*scheme, s, native, st);
      // Taken before segment, which gets a scheme of its own, so the runs per frame describe the
      // plain pass only: about 0.5 for pairs and 1.0 for the overlap.
      st.runs = scheme->runs;
      segment(make(), s, st);
      // An empty group gives 0 instead of a division by zero. For noise, tone and zeros, a speech
      // share of 0 therefore means there was no speech to find.
      const auto pct = [](std::size_t a, std::size_t b) {
        return b == 0 ? 0.0 : 100.0 * static_cast<double>(a) / static_cast<double>(b);
      };
      std::printf("%-34s %-11s %8.1f %8.1f %8.1f %9.3f %7.2f %9.1f %6zu %9.1f %8.2f\n", name.c_str(), s.name.c_str(),
                  pct(st.speech_hit, st.speech), st.onsets == 0 ? 0.0 : st.onset_ms / static_cast<double>(st.onsets),
                  pct(st.silence_hit, st.silence), st.mae / static_cast<double>(st.mae_n),
                  static_cast<double>(st.runs) / static_cast<double>(s.labels.size() + mc::PRIMING_FRAMES),
                  1000.0 * st.ms / static_cast<double>(s.labels.size()), st.segments, pct(st.speech_covered, st.speech),
                  st.segment_ms / 1000.0);
    }
  }
  return 0;
}
