#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace mc = meeting_capture;

namespace {

mc::Resampler make(std::uint32_t rate, std::uint16_t channels) {
  auto r = mc::Resampler::create(rate, channels);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

}  // namespace

TEST(Resampler, ZeroRateIsRefused) {
  auto r = mc::Resampler::create(0, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("sample rate"), std::string::npos);
}

// Blocks fed one after the other to a fresh resampler, with the output of each and pos after all.
TEST(Resampler, BlocksYieldTheExpectedSamples) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::vector<float>> blocks;
    std::vector<std::vector<float>> outputs;
    double pos_after;
  } cases[] = {
      {"empty block changes nothing", 48000, 1, {{}}, {{}}, 0.0},
      {"less than one frame changes nothing", 48000, 2, {{0.5f}}, {{}}, 0.0},
      {"zero channels is mono", 16000, 0, {{0.1f, 0.2f, 0.3f}}, {{0.1f, 0.2f, 0.3f}}, 0.0},
      {"stereo frame averages", 16000, 2, {{1.0f, -1.0f, 0.5f, 0.25f}}, {{0.0f, 0.375f}}, 0.0},
      {"trailing partial frame is dropped, not carried",
       16000,
       2,
       {{0.25f, 0.75f, 0.5f, 1.0f, 0.9f}, {0.125f, 0.125f}},
       {{0.5f, 0.75f}, {0.125f}},
       0.0},
      {"8 kHz interpolates and holds the last frame",
       8000,
       1,
       {{0.0f, 1.0f, 2.0f, 3.0f}},
       {{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f}},
       0.0},
      {"32 kHz stereo keeps its phase across blocks",
       32000,
       2,
       {{0, 0, 1, 1, 2, 2}, {3, 3, 4, 4, 5, 5}},
       {{0.0f, 2.0f}, {4.0f}},
       0.0},
      {"48 kHz one-frame blocks yield every third block",
       48000,
       1,
       {{0.1f}, {0.2f}, {0.3f}, {0.4f}, {0.5f}},
       {{0.1f}, {}, {}, {0.4f}, {}},
       1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make(c.rate, c.channels);
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(r.process(c.blocks[b]), c.outputs[b]);
    }
    EXPECT_EQ(r.pos(), c.pos_after);
  }
}

TEST(Resampler, TenMillisecondsOf48kStereoGive160Samples) {
  auto r = make(48000, 2);
  const std::vector<float> block(960, 0.25f);
  for (int i = 0; i < 3; ++i) {
    const auto out = r.process(block);
    ASSERT_EQ(out.size(), 160u);
    EXPECT_EQ(out.front(), 0.25f);
    EXPECT_EQ(r.pos(), 0.0);
  }
}

// A ramp whose value is its absolute frame index, cut into uneven blocks: every output sample
// must sit at its absolute read position (k × step) — only the hold of a block's last frame may
// round it down — and the count must match the rate ratio. A lost or reset phase shows here.
TEST(Resampler, StreamHasNoSeamBetweenBlocks) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u, 11025u, 96000u}) {
    SCOPED_TRACE(rate);
    auto r = make(rate, 2);
    const double step = rate / 16000.0;
    const std::size_t sizes[] = {441, 7, 1000, 1, 256, 3333, 160, 2};
    std::vector<float> out;
    std::size_t frame = 0;
    std::vector<std::size_t> block_last;  // absolute index of each block's last frame
    for (int round = 0; round < 20; ++round) {
      for (std::size_t n : sizes) {
        std::vector<float> block;
        for (std::size_t k = 0; k < n; ++k) {
          block.push_back(static_cast<float>(frame + k));
          block.push_back(static_cast<float>(frame + k));
        }
        frame += n;
        block_last.push_back(frame - 1);
        auto part = r.process(block);
        out.insert(out.end(), part.begin(), part.end());
      }
    }
    const double expected_count = static_cast<double>(frame) * 16000.0 / rate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected_count, 1.0);
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double at = static_cast<double>(k) * step;
      // Repeated addition may land a hair below a whole position, so allow either neighbour.
      const double floor_at = std::floor(at + 1e-6);
      const bool on_position = std::abs(out[k] - at) < 0.02;
      const auto is_held = [&](double frame_index) {
        return frame_index >= 0 && std::abs(out[k] - frame_index) < 0.02 &&
               std::find(block_last.begin(), block_last.end(), static_cast<std::size_t>(frame_index)) !=
                   block_last.end();
      };
      const bool held_last_frame = is_held(floor_at) || (at - floor_at < 1e-6 && is_held(floor_at - 1));
      ASSERT_TRUE(on_position || held_last_frame) << "sample " << k << " = " << out[k] << ", position " << at;
    }
  }
}
