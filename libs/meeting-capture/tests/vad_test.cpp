#include "vad.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace mc = meeting_capture;

namespace {

using Score = std::function<float(std::span<const float, mc::FRAME_SAMPLES>)>;

struct DetectorLog {
  std::vector<std::vector<float>> frames;
};

// Stands in for the neural detector: scores each frame with a scripted function and records
// every frame it was given, in order.
class ScriptedDetector : public mc::VoiceActivityDetector {
 public:
  ScriptedDetector(Score score, std::shared_ptr<DetectorLog> log) : score_(std::move(score)), log_(std::move(log)) {}
  float probability(std::span<const float, mc::FRAME_SAMPLES> frame) override {
    log_->frames.emplace_back(frame.begin(), frame.end());
    return score_(frame);
  }

 private:
  Score score_;
  std::shared_ptr<DetectorLog> log_;
};

// Test audio carries its own label: speech samples are 0.5 or more, silence under 0.001.
const Score by_first_sample = [](auto frame) { return frame[0]; };

mc::SegmentAccumulator make(Score score = by_first_sample, std::shared_ptr<DetectorLog> log = nullptr) {
  if (!log) log = std::make_shared<DetectorLog>();
  return mc::SegmentAccumulator(std::make_unique<ScriptedDetector>(std::move(score), std::move(log)));
}

struct Piece {
  std::uint64_t ms;
  bool speech;
};

// Distinct values per sample so a segment's samples can be located in the stream.
std::vector<float> stream(std::initializer_list<Piece> pieces) {
  std::vector<float> out;
  for (const auto& p : pieces) {
    for (std::uint64_t k = 0; k < p.ms * 16; ++k) {
      const auto n = static_cast<float>(out.size() % 1000) / 1000.0f;
      out.push_back(p.speech ? 0.5f + 0.4f * n : 0.0009f * n);
    }
  }
  return out;
}

struct Fed {
  std::vector<mc::Segment> segments;
  std::vector<std::size_t> pushes;  // index of the push that returned each segment
};

// Pushes [from, to) of the stream in blocks, each stamped with its start (rounded down to ms).
Fed feed(mc::SegmentAccumulator& acc, const std::vector<float>& s, std::size_t block, std::size_t from = 0,
         std::size_t to = std::numeric_limits<std::size_t>::max()) {
  Fed fed;
  to = std::min(to, s.size());
  std::size_t index = 0;
  for (std::size_t at = from; at < to; at += block, ++index) {
    const std::size_t n = std::min(block, to - at);
    auto out = acc.push(at / 16, std::span<const float>(s.data() + at, n));
    EXPECT_LE(out.size(), 1u) << "push " << index;
    for (auto& seg : out) {
      fed.segments.push_back(std::move(seg));
      fed.pushes.push_back(index);
    }
  }
  return fed;
}

void expect_slice_of(const mc::Segment& seg, const std::vector<float>& s) {
  EXPECT_EQ(seg.end_ms, seg.start_ms + seg.samples.size() / 16);
  const std::size_t at = seg.start_ms * 16;
  ASSERT_LE(at + seg.samples.size(), s.size());
  EXPECT_TRUE(std::equal(seg.samples.begin(), seg.samples.end(), s.begin() + static_cast<std::ptrdiff_t>(at)))
      << "segment " << seg.start_ms << ".." << seg.end_ms << " is not the stream's audio at that time";
}

}  // namespace

TEST(SegmentAccumulator, PrimesItsDetectorWithEightZeroFrames) {
  auto log = std::make_shared<DetectorLog>();
  auto acc = make(by_first_sample, log);
  ASSERT_EQ(log->frames.size(), 8u);
  for (const auto& f : log->frames) EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float v) { return v == 0.0f; }));

  // Less than a frame waits for the frame to fill.
  const std::vector<float> speech(256, 0.6f);
  EXPECT_TRUE(acc.push(40, std::span(speech).first(100)).empty());
  EXPECT_EQ(log->frames.size(), 8u);
  EXPECT_EQ(acc.buffered(), 100u);
  EXPECT_TRUE(acc.push(999, std::span(speech).first(156)).empty());  // follows without a gap
  EXPECT_EQ(acc.start_ms(), 40u);
  EXPECT_EQ(log->frames.size(), 9u);  // classified by the time the state is read
}

TEST(SegmentAccumulator, SilenceKeepsOnlyThePreRoll) {
  auto acc = make();
  const auto s = stream({{10000, false}});
  for (std::size_t at = 0; at < s.size(); at += 160) {
    ASSERT_TRUE(acc.push(at / 16, std::span(s).subspan(at, 160)).empty());
    ASSERT_LE(acc.buffered(), 18u * 256 + 255);
    // The buffer's start moves with what was dropped: it still ends at the stream's end.
    ASSERT_EQ(acc.start_ms() + acc.buffered() / 16, (at + 160) / 16);
  }
  EXPECT_FALSE(acc.finish());
}

// Speech from the start, then silence: the cut comes at the end of the 16th silent frame, with
// those 256 ms inside the segment, and the next buffer starts 150 ms before that end. Silence
// scored as not-a-number counts as silence too.
TEST(SegmentAccumulator, CutsAfterTheHangover) {
  struct Case {
    const char* name;
    Score score;
  } cases[] = {
      {"low probability", by_first_sample},
      {"not a number", [](auto f) { return f[0] >= 0.5f ? 0.9f : std::numeric_limits<float>::quiet_NaN(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto acc = make(c.score);
    const auto s = stream({{2000, true}, {2000, false}});
    auto fed = feed(acc, s, 160);
    ASSERT_EQ(fed.segments.size(), 1u);
    const auto& seg = fed.segments[0];
    EXPECT_EQ(seg.start_ms, 0u);
    EXPECT_EQ(seg.end_ms, 2256u);
    EXPECT_EQ(fed.pushes[0], 36096u / 160);  // the push holding the end of that frame
    expect_slice_of(seg, s);
    EXPECT_TRUE(std::all_of(seg.samples.end() - 4096, seg.samples.end(), [](float v) { return v < 0.001f; }));
    EXPECT_FALSE(acc.finish());  // only silence after the cut
  }
}

TEST(SegmentAccumulator, NextBufferStartsWithTheOverlap) {
  auto acc = make();
  const auto s = stream({{2000, true}, {2000, false}});
  auto fed = feed(acc, s, 160, 0, 36160);
  ASSERT_EQ(fed.segments.size(), 1u);
  EXPECT_EQ(acc.start_ms(), 2256u - 150);
  EXPECT_EQ(acc.buffered(), 36160u - (36096 - 2400));
  EXPECT_FALSE(acc.in_speech());
}

// Short speech: the hangover ends before 1000 ms from the buffer's start, so the cut waits for
// the first frame end of at least 1008 ms while the silence lasts.
TEST(SegmentAccumulator, ShortSpeechIsCutAtTheMinimumLength) {
  struct Case {
    const char* name;
    std::vector<float> s;
    std::uint64_t start_ms;
  } cases[] = {
      {"from the start", stream({{300, true}, {3000, false}}), 0},
      // Frames lie on 16 ms steps from 0; the first speech frame (1008..1024 ms) completes in the
      // block 1020..1030, when the idle buffer holds 18 frames and 192 samples from 720 ms.
      {"after a pause, with the pre-roll", stream({{1000, false}, {300, true}, {3000, false}}), 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto acc = make();
    auto fed = feed(acc, c.s, 160);
    ASSERT_EQ(fed.segments.size(), 1u);
    const auto& seg = fed.segments[0];
    EXPECT_EQ(seg.end_ms - seg.start_ms, 1008u);
    EXPECT_EQ(seg.start_ms, c.start_ms);
    expect_slice_of(seg, c.s);
  }
}

// Continuous speech is cut at the end of the push that brings the buffer to 8000 ms, rounded
// down to whole milliseconds; each next segment starts 150 ms before the previous one ends.
// Blocks of 160 samples reach exactly 8000 ms at one push's end: the cut comes with that push.
TEST(SegmentAccumulator, ContinuousSpeechIsCutAtTheMaximumLength) {
  struct Case {
    std::size_t block;
    std::size_t cut_push;  // index of the push that brings the buffer to 8000 ms or more
    std::uint64_t end_ms;
  } cases[] = {
      {160, 799, 8000},   // 800 × 160 samples = exactly 8000 ms
      {256, 499, 8000},   // 500 whole frames = exactly 8000 ms
      {1237, 103, 8040},  // 104 × 1237 samples = 8040.5 ms
      {4096, 31, 8192},   // 32 × 4096 samples = 8192 ms
  };
  const auto s = stream({{30000, true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto acc = make();
    auto fed = feed(acc, s, c.block);
    ASSERT_GE(fed.segments.size(), 3u);
    EXPECT_EQ(fed.pushes[0], c.cut_push);
    EXPECT_EQ(fed.segments[0].start_ms, 0u);
    EXPECT_EQ(fed.segments[0].end_ms, c.end_ms);
    EXPECT_EQ(fed.segments[0].samples.size(), c.end_ms * 16);
    for (std::size_t i = 0; i < fed.segments.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& seg = fed.segments[i];
      expect_slice_of(seg, s);
      EXPECT_GE(seg.end_ms - seg.start_ms, 8000u);
      EXPECT_LE(seg.end_ms - seg.start_ms, 8000u + c.block / 16 + 1);
      if (i > 0) {
        EXPECT_EQ(seg.start_ms, fed.segments[i - 1].end_ms - 150);
      }
    }
  }
}

TEST(SegmentAccumulator, ThresholdIsInclusive) {
  const float threshold = 0.35f;
  struct Case {
    const char* name;
    float p;
    bool speech;
  } cases[] = {
      {"exactly the threshold", threshold, true},
      {"just below", std::nextafter(threshold, 0.0f), false},
      {"certain", 1.0f, true},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto acc = make([&](auto) { return c.p; });
    const std::vector<float> frame(256, 0.0f);
    EXPECT_TRUE(acc.push(0, frame).empty());
    EXPECT_EQ(acc.in_speech(), c.speech);
    EXPECT_EQ(acc.finish().has_value(), c.speech);
  }
}

TEST(SegmentAccumulator, OnePushGivesAtMostOneSegment) {
  auto acc = make();
  const auto s = stream({{1200, true}, {400, false}, {1200, true}, {400, false}});
  auto first = acc.push(0, s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].start_ms, 0u);
  EXPECT_EQ(first[0].end_ms, 1456u);
  // The rest of that block is classified by the next push.
  const std::vector<float> tail(16, 0.0f);
  auto second = acc.push(0, tail);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].start_ms, 1306u);
  EXPECT_EQ(second[0].end_ms, 3066u);  // 16 frames after the frame from 2794 ms, on 16 ms steps from 1306
  expect_slice_of(second[0], s);
}

TEST(SegmentAccumulator, FinishInSpeechReturnsTheWholeBuffer) {
  auto acc = make();
  const auto s = stream({{200, false}, {40, true}});
  feed(acc, s, 160);
  const auto held = acc.buffered();
  auto seg = acc.finish();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->end_ms, 240u);
  EXPECT_EQ(seg->samples.size(), held);
  expect_slice_of(*seg, s);
  EXPECT_EQ(acc.buffered(), 0u);
  EXPECT_FALSE(acc.finish());

  // A few samples of speech still make a segment; its end rounds down.
  auto tiny = make();
  const std::vector<float> speech(300, 0.6f);
  EXPECT_TRUE(tiny.push(5, speech).empty());
  seg = tiny.finish();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->start_ms, 5u);
  EXPECT_EQ(seg->end_ms, 5u + 18);
  EXPECT_EQ(seg->samples.size(), 300u);
}

// Audio behind a cut in the last push is never classified, so finish drops it even if it is speech.
TEST(SegmentAccumulator, FinishAfterACutDropsTheUnclassifiedRest) {
  auto acc = make();
  const auto s = stream({{1200, true}, {400, false}, {500, true}});
  ASSERT_EQ(acc.push(0, s).size(), 1u);
  EXPECT_GT(acc.buffered(), 0u);
  EXPECT_FALSE(acc.finish());
  EXPECT_EQ(acc.buffered(), 0u);
}

TEST(SegmentAccumulator, CutSegmentOfAnEmptyBufferIsNothing) {
  auto acc = make();
  EXPECT_FALSE(acc.cut_segment(1000));
}

namespace {

// Classifies every push's frames at once, as the accumulator behaves from the outside.
class EagerSegmenter {
 public:
  explicit EagerSegmenter(std::shared_ptr<DetectorLog> log) : log_(std::move(log)) {
    for (std::size_t i = 0; i < mc::PRIMING_FRAMES; ++i) log_->frames.emplace_back(mc::FRAME_SAMPLES, 0.0f);
  }

  std::optional<mc::Segment> push(std::uint64_t ms, std::span<const float> block) {
    if (buffer_.empty()) start_ms_ = ms;
    buffer_.insert(buffer_.end(), block.begin(), block.end());
    const std::size_t total = buffer_.size() / 256;
    for (std::size_t i = frames_done_; i < total; ++i) {
      log_->frames.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(i * 256),
                                buffer_.begin() + static_cast<std::ptrdiff_t>((i + 1) * 256));
      if (buffer_[i * 256] >= 0.35f) {
        speech_ = true;
        silence_ = 0;
      } else if (++silence_ >= 16 && speech_ && (i + 1) * 16 >= 1000) {
        return cut((i + 1) * 256);
      }
    }
    frames_done_ = total;
    if (!speech_ && total > 18) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((total - 18) * 256));
      start_ms_ += (total - 18) * 16;
      frames_done_ = 18;
    }
    if (speech_ && buffer_.size() >= 128000) return cut(buffer_.size() / 16 * 16);
    return std::nullopt;
  }

  std::optional<mc::Segment> finish() {
    std::optional<mc::Segment> last;
    if (speech_ && !buffer_.empty()) last = mc::Segment{buffer_, start_ms_, start_ms_ + buffer_.size() / 16};
    return last;
  }

 private:
  mc::Segment cut(std::size_t take) {
    mc::Segment segment{
        {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take)}, start_ms_, start_ms_ + take / 16};
    const std::size_t keep = take >= 2400 ? take - 2400 : 0;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(keep));
    start_ms_ += keep / 16;
    frames_done_ = 0;
    silence_ = 0;
    speech_ = false;
    return segment;
  }

  std::shared_ptr<DetectorLog> log_;
  std::vector<float> buffer_;
  std::uint64_t start_ms_ = 0;
  std::size_t frames_done_ = 0;
  std::uint32_t silence_ = 0;
  bool speech_ = false;
};

void expect_same(const std::optional<mc::Segment>& got, const std::optional<mc::Segment>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->start_ms, want->start_ms);
  EXPECT_EQ(got->end_ms, want->end_ms);
  EXPECT_TRUE(got->samples == want->samples);
}

}  // namespace

// Classifying late must not change what any push returns: random talk, pauses around the hangover
// and the minimum length, long speech past the forced cut, and blocks from a sample to seconds.
TEST(SegmentAccumulator, AnswersAsIfEveryPushClassifiedAtOnce) {
  std::mt19937 random(24);
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    std::vector<float> s;
    while (s.size() < 16 * 60000) {
      const bool speech = random() % 2 == 0;
      const std::size_t ms = speech ? 16 + random() % 9000
                                    : std::array<std::size_t, 6>{100, 240, 256, 272, 300, 1200}[random() % 6];
      for (std::size_t k = 0; k < ms * 16; ++k)
        s.push_back((speech ? 0.5f : 0.0f) + static_cast<float>(s.size() % 997) * 1e-4f);
    }
    const std::size_t largest = std::array{160u, 800u, 4000u, 40000u}[run % 4];

    auto got_log = std::make_shared<DetectorLog>();
    auto want_log = std::make_shared<DetectorLog>();
    auto acc = make(by_first_sample, got_log);
    EagerSegmenter eager(want_log);
    std::size_t at = 0;
    for (std::size_t push = 0; at < s.size(); ++push) {
      const std::size_t n = std::min<std::size_t>(1 + random() % largest, s.size() - at);
      const std::span<const float> block(s.data() + at, n);
      auto got = acc.push(at / 16, block);
      ASSERT_LE(got.size(), 1u);
      SCOPED_TRACE(push);
      expect_same(got.empty() ? std::nullopt : std::optional(std::move(got[0])), eager.push(at / 16, block));
      at += n;
    }
    expect_same(acc.finish(), eager.finish());
    EXPECT_TRUE(got_log->frames == want_log->frames);
  }
}
