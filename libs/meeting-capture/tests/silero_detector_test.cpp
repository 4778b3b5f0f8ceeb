// The product's voice-activity detector on real speech, on non-speech, and against the plain
// Silero stream it is built from.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/temp_dir.hpp"
#include "silero_detector.hpp"
#include "silero_model.hpp"
#include "sound/speech.hpp"
#include "sound/spoken_audio.hpp"
#include "sound/wav.hpp"
#include "vad.hpp"

namespace mc = meeting_capture;
namespace mt = meeting_capture::test;

namespace {

using mt::TempDir;

using mc::FRAME_SAMPLES;
using mc::SILERO_WINDOW_SAMPLES;

constexpr std::size_t SECOND = 16000;

std::vector<float> jfk() {
  auto samples = mt::read_16k_mono(QUILLORA_JFK_WAV);
  EXPECT_TRUE(samples.has_value()) << samples.error();
  return samples ? std::move(*samples) : std::vector<float>{};
}

std::vector<float> german(const std::string& text, const TempDir& dir) {
  auto speech = mt::speech_samples("de", text, dir.path());
  EXPECT_TRUE(speech.has_value()) << speech.error();
  return speech ? *speech : std::vector<float>{};
}

std::unique_ptr<mc::SileroDetector> detector() {
  auto d = mc::SileroDetector::create();
  EXPECT_TRUE(d.has_value()) << d.error();
  return d ? std::move(*d) : nullptr;
}

// Primed as the segmenter primes it, then one answer per whole frame.
std::vector<float> frame_probabilities(mc::VoiceActivityDetector& d, const std::vector<float>& samples) {
  const std::array<float, FRAME_SAMPLES> zeros{};
  for (std::size_t i = 0; i < mc::PRIMING_FRAMES; ++i) d.probability(zeros);
  std::vector<float> out;
  for (std::size_t i = 0; i + FRAME_SAMPLES <= samples.size(); i += FRAME_SAMPLES)
    out.push_back(d.probability(std::span<const float, FRAME_SAMPLES>(samples.data() + i, FRAME_SAMPLES)));
  return out;
}

float rms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
}

struct Score {
  std::size_t speech = 0, speech_hits = 0, silence = 0, silence_hits = 0;
  double speech_share() const {
    return speech == 0 ? 0.0 : static_cast<double>(speech_hits) / static_cast<double>(speech);
  }
};

// Speech frames: inside a spoken stretch and audible (above -34 dBFS), so the gaps between
// words are not counted. Silence frames: at least 320 ms away from any speech.
Score score(const mt::SpokenAudio& audio, const std::vector<float>& p) {
  Score s;
  const auto& x = audio.samples();
  for (std::size_t f = 0; f < p.size(); ++f) {
    const std::size_t begin = f * FRAME_SAMPLES, end = begin + FRAME_SAMPLES;
    const bool hit = p[f] >= mc::SPEECH_THRESHOLD;
    const bool inside = !audio.clear_of_speech(begin, end, 0);
    if (inside && rms(x, begin, end) > 0.02f) {
      ++s.speech;
      s.speech_hits += hit;
    } else if (audio.clear_of_speech(begin, end, 20 * FRAME_SAMPLES)) {
      ++s.silence;
      s.silence_hits += hit;
    }
  }
  return s;
}

struct SpeechCase {
  const char* name;
  std::vector<std::vector<float>> (*utterances)(const TempDir&);
};

const SpeechCase kSpeechCases[] = {
    {"jfk", [](const TempDir&) { return std::vector<std::vector<float>>{jfk()}; }},
    {"german",
     [](const TempDir& dir) {
       return std::vector<std::vector<float>>{
           german("Guten Morgen, wir beginnen jetzt mit der Besprechung.", dir),
           german("Das Budget für das nächste Quartal ist noch nicht freigegeben.", dir),
           german("Kannst du mir bitte die Zahlen bis Freitag schicken?", dir),
           german("Ja.", dir),
       };
     }},
};

void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

class SileroDetectorSpeech : public testing::TestWithParam<SpeechCase> {};

TEST_P(SileroDetectorSpeech, SpeechReachesTheThresholdAndSilenceDoesNot) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  mt::SpokenAudio audio;
  audio.add_silence(SECOND);
  for (const auto& u : GetParam().utterances(dir)) {
    ASSERT_FALSE(u.empty());
    audio.add_speech(u);
    audio.add_silence(3 * SECOND / 2);
  }
  auto d = detector();
  ASSERT_TRUE(d);
  const auto p = frame_probabilities(*d, audio.samples());
  const Score s = score(audio, p);
  std::printf("%s: %zu of %zu speech frames reach the threshold, %zu of %zu silence frames do\n", GetParam().name,
              s.speech_hits, s.speech, s.silence_hits, s.silence);
  ASSERT_GT(s.speech, 100u);
  ASSERT_GT(s.silence, 100u);
  EXPECT_GE(s.speech_share(), 0.85);
  EXPECT_EQ(s.silence_hits, 0u);
  for (float v : p) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(RealSpeech, SileroDetectorSpeech, testing::ValuesIn(kSpeechCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Steady noise and a pure tone are not speech; the network may flicker on a rare frame but never
// long enough for the segmenter to treat it as speech of its own.
TEST(SileroDetector, NoiseAndTonesStayBelowTheThreshold) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  struct Case {
    const char* name;
    std::vector<float> audio;
  };
  std::vector<Case> cases;
  std::vector<float> x(5 * SECOND);
  cases.push_back({"digital silence", x});
  for (auto& v : x) v = 0.01f * normal(rng);
  cases.push_back({"white noise -40 dBFS", x});
  for (auto& v : x) v = 0.05f * normal(rng);
  cases.push_back({"white noise -26 dBFS", x});
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
  cases.push_back({"440 Hz tone", x});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = detector();
    ASSERT_TRUE(d);
    const auto p = frame_probabilities(*d, c.audio);
    const auto hits = std::count_if(p.begin(), p.end(), [](float v) { return v >= mc::SPEECH_THRESHOLD; });
    std::printf("%s: %ld of %zu frames reach the threshold\n", c.name, static_cast<long>(hits), p.size());
    EXPECT_LE(hits, static_cast<long>(p.size() / 50)) << hits << " of " << p.size() << " frames";
  }
}

// One window per two frames: an odd frame is answered by the window it completes, [previous
// frame, frame] of the plain 512-sample stream; an even frame repeats the answer before it.
TEST(SileroDetector, EveryOtherFrameIsAnsweredByTheWindowItCompletes) {
  const auto speech = jfk();
  ASSERT_GT(speech.size(), 4 * SECOND);
  const std::vector<float> x(speech.begin(), speech.begin() + 4 * SECOND);
  auto d = detector();
  ASSERT_TRUE(d);
  std::vector<float> frames;
  for (std::size_t i = 0; i + FRAME_SAMPLES <= x.size(); i += FRAME_SAMPLES)
    frames.push_back(d->probability(std::span<const float, FRAME_SAMPLES>(x.data() + i, FRAME_SAMPLES)));

  auto plain = mc::SileroNetwork::load_embedded();
  ASSERT_TRUE(plain.has_value()) << plain.error();
  float previous = 0.0f;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (f % 2 == 1) {
      const std::size_t at = (f - 1) * FRAME_SAMPLES;
      previous = plain->window(std::span<const float, SILERO_WINDOW_SAMPLES>(x.data() + at, SILERO_WINDOW_SAMPLES));
    }
    ASSERT_EQ(frames[f], previous) << "frame " << f;
  }
}

// A new detector starts from the initial recurrent state: reused heap memory from an earlier
// detector must not leak into its answers.
TEST(SileroDetector, ANewDetectorStartsFromACleanState) {
  const auto speech = jfk();
  ASSERT_FALSE(speech.empty());
  const std::vector<float> x(speech.begin(), speech.begin() + 2 * SECOND);
  auto first = detector();
  ASSERT_TRUE(first);
  const auto want = frame_probabilities(*first, x);
  for (int round = 0; round < 3; ++round) {
    {
      auto busy = detector();  // leaves speech-shaped state behind in freed memory
      ASSERT_TRUE(busy);
      frame_probabilities(*busy, speech);
    }
    auto fresh = detector();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(frame_probabilities(*fresh, x), want) << "round " << round;
  }
}

// The converted file (whose checksum is the reference's, see the model file test), loaded from
// bytes, and the embedded model: window for window, whisper.cpp answers identically.
TEST(SileroDetector, EmbeddedAndReferenceModelsAgreeOnSpeech) {
  std::ifstream in(QUILLORA_SILERO_VAD_GGML, std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  auto reference = mc::SileroModel::load(std::as_bytes(std::span(chars)));
  ASSERT_TRUE(reference.has_value()) << reference.error();
  auto embedded = mc::SileroModel::load_embedded();
  ASSERT_TRUE(embedded.has_value()) << embedded.error();
  const auto x = jfk();
  std::size_t windows = 0;
  for (std::size_t i = 0; i + SILERO_WINDOW_SAMPLES <= x.size(); i += SILERO_WINDOW_SAMPLES, ++windows) {
    const std::span<const float, SILERO_WINDOW_SAMPLES> w(x.data() + i, SILERO_WINDOW_SAMPLES);
    ASSERT_EQ(embedded->window(w), reference->window(w)) << "window " << windows;
  }
  EXPECT_GT(windows, 300u);
}

// A recording asks for one window per call and the network's graph is kept from call to call; a
// stream scored in one call of whisper.cpp (its own loop, its graph built afresh for the call) is
// the reference. Every window must be bit for bit the same, and again after a reset of the state.
TEST(SileroDetector, WindowByWindowEqualsTheWholeStreamInOneCall) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  auto x = jfk();
  const auto de = german("Kannst du mir bitte die Zahlen bis Freitag schicken?", dir);
  ASSERT_FALSE(x.empty());
  ASSERT_FALSE(de.empty());
  x.insert(x.end(), SECOND, 0.0f);
  x.insert(x.end(), de.begin(), de.end());

  auto reference = mc::SileroModel::load_embedded();
  ASSERT_TRUE(reference.has_value()) << reference.error();
  const auto want = reference->windows(x);
  ASSERT_EQ(want.size(), x.size() / SILERO_WINDOW_SAMPLES);

  auto model = mc::SileroModel::load_embedded();
  ASSERT_TRUE(model.has_value()) << model.error();
  for (int run = 0; run < 2; ++run) {
    std::vector<float> got;
    for (std::size_t i = 0; i + SILERO_WINDOW_SAMPLES <= x.size(); i += SILERO_WINDOW_SAMPLES)
      got.push_back(model->window(std::span<const float, SILERO_WINDOW_SAMPLES>(x.data() + i, SILERO_WINDOW_SAMPLES)));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t w = 0; w < want.size(); ++w) ASSERT_EQ(got[w], want[w]) << "run " << run << ", window " << w;
    model->reset();
  }
}

TEST(SileroDetector, RejectsDataThatIsNotAModel) {
  const std::vector<std::byte> garbage(64, std::byte{0x5a});
  EXPECT_FALSE(mc::SileroModel::load(garbage).has_value());
  EXPECT_FALSE(mc::SileroModel::load({}).has_value());
}

TEST(SileroDetector, DefaultDetectorIsSilero) {
  auto d = mc::make_default_detector();
  ASSERT_TRUE(d);
  EXPECT_NE(dynamic_cast<mc::SileroDetector*>(d.get()), nullptr);
}

}  // namespace
