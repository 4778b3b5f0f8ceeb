// The segmenter with the product's detector on real speech: its segments cover what was said
// and nothing else.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/temp_dir.hpp"
#include "sound/speech.hpp"
#include "sound/spoken_audio.hpp"
#include "sound/wav.hpp"
#include "vad.hpp"

namespace mc = meeting_capture;
namespace mt = meeting_capture::test;

namespace {

using mt::TempDir;

constexpr std::size_t SECOND = 16000;
constexpr std::size_t BLOCK = 160;  // 10 ms, the size the mixer hands out

std::vector<mc::Segment> segment(const std::vector<float>& x) {
  auto acc = mc::SegmentAccumulator::create();
  std::vector<mc::Segment> out;
  for (std::size_t i = 0; i < x.size(); i += BLOCK) {
    const std::size_t n = std::min(BLOCK, x.size() - i);
    for (auto& s : acc.push(i / 16, std::span<const float>(x.data() + i, n))) out.push_back(std::move(s));
  }
  if (auto s = acc.finish()) out.push_back(std::move(*s));
  return out;
}

std::size_t ms_to_sample(std::uint64_t ms) { return static_cast<std::size_t>(ms) * 16; }

float rms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
}

TEST(SileroSegmenter, SegmentsCoverEachSpokenStretchAndNoSilence) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const char* sentences[] = {
      "Guten Morgen, wir beginnen jetzt mit der Besprechung.",
      "Kannst du mir bitte die Zahlen bis Freitag schicken?",
      "Wir treffen uns nächste Woche wieder um zehn Uhr.",
  };
  mt::SpokenAudio audio;
  audio.add_silence(2 * SECOND);
  for (const char* text : sentences) {
    auto speech = mt::speech_samples("de", text, dir.path());
    ASSERT_TRUE(speech.has_value()) << speech.error();
    audio.add_speech(*speech);
    audio.add_silence(2 * SECOND);
  }
  auto jfk = mt::read_16k_mono(QUILLORA_JFK_WAV);
  ASSERT_TRUE(jfk.has_value()) << jfk.error();
  audio.add_speech(*jfk);
  audio.add_silence(2 * SECOND);

  const auto segments = segment(audio.samples());
  for (const auto& s : segments)
    std::printf("segment %6llu..%6llu ms\n", static_cast<unsigned long long>(s.start_ms),
                static_cast<unsigned long long>(s.end_ms));
  for (const auto& st : audio.speech()) std::printf("speech  %6zu..%6zu ms\n", st.begin / 16, st.end / 16);

  // Each spoken stretch lies inside the union of the segments; the sentences are far enough
  // apart that the speech before one never reaches into the next one's segment.
  std::vector<bool> covered(audio.samples().size(), false);
  for (const auto& s : segments) {
    ASSERT_LE(s.start_ms, s.end_ms);
    ASSERT_EQ(s.samples.size(), ms_to_sample(s.end_ms - s.start_ms));
    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(ms_to_sample(s.start_ms)),
              covered.begin() + static_cast<std::ptrdiff_t>(std::min(covered.size(), ms_to_sample(s.end_ms))), true);
    // A segment is the audio of its time span.
    EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(),
                           audio.samples().begin() + static_cast<std::ptrdiff_t>(ms_to_sample(s.start_ms))));
    // No segment is silence alone.
    EXPECT_FALSE(audio.clear_of_speech(ms_to_sample(s.start_ms), ms_to_sample(s.end_ms), 0))
        << "segment at " << s.start_ms << " ms holds no speech";
  }
  // Every audible stretch of speech is in a segment; pauses inside an utterance (jfk.wav has
  // some of half a second) may fall between two segments.
  for (const auto& st : audio.speech()) {
    std::size_t audible = 0, audible_covered = 0;
    for (std::size_t i = st.begin; i + 256 <= st.end; i += 256) {
      if (rms(audio.samples(), i, i + 256) <= 0.02f) continue;
      ++audible;
      audible_covered += std::all_of(covered.begin() + static_cast<std::ptrdiff_t>(i),
                                     covered.begin() + static_cast<std::ptrdiff_t>(i + 256), [](bool c) { return c; });
    }
    EXPECT_GT(audible, 50u);
    EXPECT_GE(static_cast<double>(audible_covered), 0.98 * static_cast<double>(audible))
        << "speech at " << st.begin / 16 << " ms: " << audible_covered << " of " << audible << " audible frames";
  }
  // Long silences between the sentences are not transcribed: most of them stays outside.
  std::size_t silence_in_segments = 0, silence = 0;
  for (std::size_t i = 0; i < covered.size(); i += 16) {
    if (!audio.clear_of_speech(i, i + 1, 3 * SECOND / 4)) continue;
    ++silence;
    silence_in_segments += covered[i];
  }
  EXPECT_GT(silence, 0u);
  EXPECT_EQ(silence_in_segments, 0u);
  // One sentence is one segment (jfk's 11 s need at least two).
  EXPECT_GE(segments.size(), 5u);
  EXPECT_LE(segments.size(), 8u);
}

}  // namespace
