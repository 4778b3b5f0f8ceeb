// The direct Silero pass against whisper.cpp's VAD graph, which it replaces: the same
// probability for every window of speech, silence and noise, the same speech decisions and the
// same segments.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <ggml-cpu.h>
#include <gtest/gtest.h>

#include "files/temp_dir.hpp"
#include "silero_model.hpp"
#include "silero_network.hpp"
#include "sound/speech.hpp"
#include "sound/wav.hpp"
#include "vad.hpp"
#include "vad_model_embed.hpp"

namespace mc = meeting_capture;
namespace mt = meeting_capture::test;

namespace {

using mc::SILERO_WINDOW_SAMPLES;
using mt::TempDir;

constexpr std::size_t SECOND = 16000;

// The direct pass adds every dot product up in the order ggml's AVX2 kernels do and rounds to
// half precision where ggml's convolutions do, so it answers bit for bit what whisper.cpp
// answers: any difference, however small, means a step no longer mirrors ggml's arithmetic (an
// error in the last place of a sum can cross a half-precision rounding boundary before the next
// layer and grow from there).

std::vector<float> jfk() {
  auto samples = mt::read_16k_mono(QUILLORA_JFK_WAV);
  EXPECT_TRUE(samples.has_value()) << samples.error();
  return samples ? std::move(*samples) : std::vector<float>{};
}

std::vector<float> german(const TempDir& dir) {
  std::vector<float> out(SECOND, 0.0f);
  for (const char* text : {"Guten Morgen, wir beginnen jetzt mit der Besprechung.",
                           "Das Budget für das nächste Quartal ist noch nicht freigegeben.",
                           "Kannst du mir bitte die Zahlen bis Freitag schicken?", "Ja."}) {
    auto speech = mt::speech_samples("de", text, dir.path());
    EXPECT_TRUE(speech.has_value()) << speech.error();
    if (!speech) return {};
    out.insert(out.end(), speech->begin(), speech->end());
    out.insert(out.end(), 3 * SECOND / 2, 0.0f);
  }
  return out;
}

std::vector<float> noise(float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> x(10 * SECOND);
  for (auto& v : x) v = amplitude * normal(rng);
  return x;
}

// jfk under noise, and clipped at full scale: large, saturated inputs.
std::vector<float> jfk_noisy_and_loud() {
  auto x = jfk();
  const auto n = noise(0.05f, 3);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::clamp(8.0f * x[i] + n[i % n.size()], -1.0f, 1.0f);
  return x;
}

struct Clip {
  const char* name;
  std::vector<float> (*audio)(const TempDir&);
};

const Clip kClips[] = {
    {"jfk", [](const TempDir&) { return jfk(); }},
    {"german", [](const TempDir& dir) { return german(dir); }},
    {"digital_silence", [](const TempDir&) { return std::vector<float>(10 * SECOND, 0.0f); }},
    {"white_noise_minus_40_dBFS", [](const TempDir&) { return noise(0.01f, 11); }},
    {"white_noise_minus_26_dBFS", [](const TempDir&) { return noise(0.05f, 12); }},
    {"jfk_noisy_and_clipped", [](const TempDir&) { return jfk_noisy_and_loud(); }},
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

// The product's frame scheme (one window per two frames, see silero_detector.hpp) over either
// way of computing the network.
template <typename Model>
class WindowPairDetector final : public mc::VoiceActivityDetector {
 public:
  explicit WindowPairDetector(Model model) : model_(std::move(model)) {}
  float probability(std::span<const float, mc::FRAME_SAMPLES> frame) override {
    std::copy(frame.begin(), frame.end(), window_.begin() + (half_ ? mc::FRAME_SAMPLES : 0));
    if (half_) last_ = model_.window(window_);
    half_ = !half_;
    return last_;
  }

 private:
  Model model_;
  std::array<float, SILERO_WINDOW_SAMPLES> window_{};
  bool half_ = false;
  float last_ = 0.0f;
};

std::vector<mc::Segment> segments(std::unique_ptr<mc::VoiceActivityDetector> detector, const std::vector<float>& x) {
  mc::SegmentAccumulator acc(std::move(detector));
  std::vector<mc::Segment> out;
  constexpr std::size_t BLOCK = 160;  // 10 ms, as the mixer hands them out
  for (std::size_t i = 0; i < x.size(); i += BLOCK) {
    const std::size_t n = std::min(BLOCK, x.size() - i);
    for (auto& s : acc.push(i / 16, std::span<const float>(x.data() + i, n))) out.push_back(std::move(s));
  }
  if (auto s = acc.finish()) out.push_back(std::move(*s));
  return out;
}

// The direct pass follows ggml's AVX2 kernels, which the package's whisper.cpp (built without
// this machine's CPU features) runs everywhere. A whisper.cpp built for a CPU with AVX-512 sums in
// other orders, and with AVX512-FP16 in half precision (0.00154 instead of 0.00169 for a first
// window of silence): no reference for bit-for-bit answers.
bool whisper_uses_avx2_kernels() {
  return ggml_cpu_has_avx2() && ggml_cpu_has_fma() && ggml_cpu_has_f16c() && !ggml_cpu_has_avx512();
}

class SileroNetworkClip : public testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    if (!whisper_uses_avx2_kernels()) GTEST_SKIP() << "whisper.cpp is built with kernels other than AVX2's";
  }
};

TEST_P(SileroNetworkClip, AnswersAsWhisperCppsGraphWindowForWindow) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto x = GetParam().audio(dir);
  ASSERT_GT(x.size(), 5 * SECOND);
  auto graph = mc::SileroModel::load_embedded();
  ASSERT_TRUE(graph.has_value()) << graph.error();
  auto direct = mc::SileroNetwork::load_embedded();
  ASSERT_TRUE(direct.has_value()) << direct.error();

  std::size_t windows = 0, speech = 0;
  for (std::size_t i = 0; i + SILERO_WINDOW_SAMPLES <= x.size(); i += SILERO_WINDOW_SAMPLES, ++windows) {
    const std::span<const float, SILERO_WINDOW_SAMPLES> w(x.data() + i, SILERO_WINDOW_SAMPLES);
    const float want = graph->window(w);
    const float got = direct->window(w);
    ASSERT_FALSE(std::isnan(want)) << "window " << windows;
    ASSERT_EQ(got, want) << "window " << windows;
    speech += want >= mc::SPEECH_THRESHOLD;
  }
  std::printf("%s: %zu windows, %zu of them speech, all equal\n", GetParam().name, windows, speech);
}

// Through the frame scheme and the segmenter: the same cuts, to the sample.
TEST_P(SileroNetworkClip, CutsTheSameSegmentsAsWhisperCppsGraph) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto x = GetParam().audio(dir);
  ASSERT_FALSE(x.empty());
  auto graph = mc::SileroModel::load_embedded();
  ASSERT_TRUE(graph.has_value()) << graph.error();
  auto direct = mc::SileroNetwork::load_embedded();
  ASSERT_TRUE(direct.has_value()) << direct.error();
  const auto want = segments(std::make_unique<WindowPairDetector<mc::SileroModel>>(std::move(*graph)), x);
  const auto got = segments(std::make_unique<WindowPairDetector<mc::SileroNetwork>>(std::move(*direct)), x);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].start_ms, want[i].start_ms) << "segment " << i;
    EXPECT_EQ(got[i].end_ms, want[i].end_ms) << "segment " << i;
    EXPECT_EQ(got[i].samples.size(), want[i].samples.size()) << "segment " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, SileroNetworkClip, testing::ValuesIn(kClips),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The recurrent state carries speech from window to window; a reset starts over exactly as a
// fresh network does.
TEST(SileroNetwork, ResetReturnsToTheInitialState) {
  const auto x = jfk();
  ASSERT_GT(x.size(), 3 * SECOND);
  auto a = mc::SileroNetwork::load_embedded();
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = mc::SileroNetwork::load_embedded();
  ASSERT_TRUE(b.has_value()) << b.error();
  const std::span<const float, SILERO_WINDOW_SAMPLES> speech(x.data() + 2 * SECOND, SILERO_WINDOW_SAMPLES);
  for (std::size_t i = 0; i < 50; ++i)
    a->window(
        std::span<const float, SILERO_WINDOW_SAMPLES>(x.data() + i * SILERO_WINDOW_SAMPLES, SILERO_WINDOW_SAMPLES));
  const float carried = a->window(speech);
  a->reset();
  const float fresh = b->window(speech);
  EXPECT_NE(carried, fresh);
  EXPECT_EQ(a->window(speech), fresh);
}

// Anything but the network whisper.cpp's loader reads is refused, cut anywhere or altered.
TEST(SileroNetwork, RejectsModelsItCannotCompute) {
  const auto model = mc::embedded_silero_vad_model();
  ASSERT_TRUE(mc::SileroNetwork::load(model).has_value());
  const std::vector<std::byte> garbage(64, std::byte{0x5a});
  EXPECT_FALSE(mc::SileroNetwork::load(garbage).has_value());
  EXPECT_FALSE(mc::SileroNetwork::load({}).has_value());
  for (std::size_t cut : {std::size_t{4}, std::size_t{40}, std::size_t{200}, model.size() / 2, model.size() - 1})
    EXPECT_FALSE(mc::SileroNetwork::load(model.first(cut)).has_value()) << "cut at " << cut;
  // The window size in the header (after the magic, the type's length and name, the version).
  std::vector<std::byte> other(model.begin(), model.end());
  std::int32_t type_length = 0;
  std::memcpy(&type_length, other.data() + 4, 4);
  const std::size_t window_at = 8 + static_cast<std::size_t>(type_length) + 12;
  std::int32_t window = 0;
  std::memcpy(&window, other.data() + window_at, 4);
  ASSERT_EQ(window, 512);
  window = 256;
  std::memcpy(other.data() + window_at, &window, 4);
  EXPECT_FALSE(mc::SileroNetwork::load(other).has_value());
}

}  // namespace
