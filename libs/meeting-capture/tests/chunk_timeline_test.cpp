// A source's audio stays end to end on the time line, whatever sizes and times it arrives with.
#include "audio/chunk_timeline.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace meeting_capture::audio {
namespace {

std::vector<float> ramp(std::size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

struct Collected {
  std::vector<ChunkBlock> blocks;
  void operator()(const ChunkBlock& b) { blocks.push_back(b); }
};

// A stream of 10 ms fragments (each sample numbered in order), handed over `latency_ms` after
// it was recorded, except where the script holds delivery back.
struct Stream {
  ChunkTimeline timeline{AudioChannel::Others};
  Collected out;
  std::uint64_t recorded_ms = 0;  // end of the audio recorded so far
  float next_sample = 0.0f;

  void deliver(std::uint64_t handled_ms, std::size_t samples = 160) {
    auto fragment = ramp(samples, next_sample);
    next_sample += static_cast<float>(samples);
    timeline.push(handled_ms, fragment, std::ref(out));
  }
  // Steady delivery for `ms`, every fragment handled `latency_ms` after it ends.
  void run(std::uint64_t ms, std::uint64_t latency_ms = 5) {
    for (std::uint64_t end = recorded_ms + 10; end <= recorded_ms + ms; end += 10) deliver(end + latency_ms);
    recorded_ms += ms;
  }
  // Nothing is handled for `ms`; then the whole backlog arrives at once.
  void stall(std::uint64_t ms) {
    const std::uint64_t resumed = recorded_ms + ms + 5;
    for (std::uint64_t end = recorded_ms + 10; end <= recorded_ms + ms; end += 10) deliver(resumed);
    recorded_ms += ms;
  }
};

// Overlap and gap between consecutive blocks, in milliseconds; and no sample lost or reordered.
struct Seams {
  std::uint64_t overlap_ms = 0;
  std::uint64_t gap_ms = 0;
};
Seams seams(const std::vector<ChunkBlock>& blocks) {
  Seams s;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    const std::uint64_t end = blocks[i - 1].timestamp_ms + samples_to_ms(blocks[i - 1].count);
    if (blocks[i].timestamp_ms < end) s.overlap_ms += end - blocks[i].timestamp_ms;
    if (blocks[i].timestamp_ms > end) s.gap_ms += blocks[i].timestamp_ms - end;
  }
  return s;
}

TEST(ChunkTimeline, FragmentsOfAnySizeBecomeEndToEndBlocksOfTenMilliseconds) {
  ChunkTimeline timeline(AudioChannel::Others);
  Collected out;
  // Fragment sizes the audio server really hands over, several handled at the same moment.
  const std::size_t sizes[] = {1, 7, 3, 160, 12, 200, 5, 5, 5, 90, 333, 1, 64, 16, 480};
  const std::uint64_t handled[] = {40, 40, 40, 51, 52, 65, 65, 66, 66, 72, 93, 93, 97, 98, 128};
  float next = 0.0f;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    timeline.push(handled[i], ramp(sizes[i], next), std::ref(out));
    next += static_cast<float>(sizes[i]);
  }
  ASSERT_FALSE(out.blocks.empty());
  // The first fragment (one sample) ended when it was handled: the line starts just before.
  EXPECT_EQ(out.blocks.front().timestamp_ms, 39u);
  float expected = 0.0f;
  for (const ChunkBlock& b : out.blocks) {
    EXPECT_EQ(b.channel, AudioChannel::Others);
    EXPECT_EQ(b.count, ChunkTimeline::CHUNK_SAMPLES);
    for (std::uint32_t k = 0; k < b.count; ++k) ASSERT_EQ(b.samples[k], expected++) << "no sample lost or reordered";
  }
  EXPECT_EQ(seams(out.blocks).overlap_ms + seams(out.blocks).gap_ms, 0u);
  EXPECT_EQ(timeline.dropped(), 0u);
}

TEST(ChunkTimeline, LateAudioKeepsItsPlaceAndOnlyAReportedBreakAnchorsAgain) {
  struct Case {
    const char* name;
    std::uint64_t stall_ms;
    bool hole;  // the stream reports lost audio (or a move, a restart) after the stall
    std::uint64_t gap_ms;
  };
  const Case cases[] = {
      {"steady", 0, false, 0},
      {"300 ms stall, then the backlog at once", 300, false, 0},
      {"2 s stall, then the backlog at once", 2000, false, 0},
      {"a reported hole after 300 ms without delivery", 300, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.run(1000);
    if (c.hole) {
      s.recorded_ms += c.stall_ms;  // those 300 ms never arrive
      s.timeline.break_continuity(std::ref(s.out));
    } else {
      s.stall(c.stall_ms);
    }
    s.run(5000);
    const Seams found = seams(s.out.blocks);
    EXPECT_EQ(found.overlap_ms, 0u);
    EXPECT_EQ(found.gap_ms, c.gap_ms);
    // Every block sits where its audio was recorded (the line began 5 ms late: the latency).
    for (const ChunkBlock& b : s.out.blocks) {
      const auto sample_ms = static_cast<std::uint64_t>(b.samples[0]) / 16;
      const std::uint64_t recorded_at = sample_ms + (c.hole && sample_ms >= 1000 ? c.gap_ms : 0);
      ASSERT_EQ(b.timestamp_ms, recorded_at + 5) << "block at " << b.timestamp_ms;
    }
    EXPECT_EQ(s.timeline.dropped(), 0u);
  }
}

TEST(ChunkTimeline, AudioLostWithoutAHoleIsSkippedOnceTheLineStaysBehind) {
  // The server dropped audio and said nothing; 300 ms is already more than the line may stay
  // behind (the limit is 200 ms).
  for (std::uint64_t lost_ms : {500u, 300u}) {
    SCOPED_TRACE(lost_ms);
    Stream s;
    s.run(1000);
    s.recorded_ms += lost_ms;
    s.run(6000);
    const auto& last = s.out.blocks.back();
    // Behind for a whole window: the line skipped ahead once, to the handling times.
    EXPECT_EQ(seams(s.out.blocks).overlap_ms, 0u);
    EXPECT_EQ(seams(s.out.blocks).gap_ms, lost_ms);
    EXPECT_EQ(last.timestamp_ms + 10, s.recorded_ms + 5);
  }
}

// Large fragments: the first handled late, so the line starts ahead of the audio's own times (and
// drops the part beyond the lead limit); a later fragment handled very late is only late. In the
// window of that late one the line was also ahead: it is not behind, and nothing is skipped.
TEST(ChunkTimeline, OneLateFragmentIsNoLossWhereTheLineWasAheadInTheSameWindow) {
  Stream s;
  for (int i = 0; i < 40; ++i) {  // 300 ms fragments, 12 s
    const std::uint64_t end = 300u * static_cast<std::uint64_t>(i + 1);
    const std::uint64_t late_ms = i == 0 ? 150 : i == 8 ? 350 : 0;
    s.deliver(end + late_ms, 4800);
  }
  EXPECT_EQ(seams(s.out.blocks).overlap_ms, 0u);
  EXPECT_EQ(seams(s.out.blocks).gap_ms, 0u);
  EXPECT_LE(s.timeline.dropped(), ms_to_samples(50));  // what the first fragment's lateness put ahead
}

TEST(ChunkTimeline, ClockDriftInEitherDirectionStaysBoundedWithoutOverlap) {
  struct Case {
    const char* name;
    double handled_per_recorded;  // handling-time milliseconds per recorded millisecond
  };
  const Case cases[] = {
      {"device clock 1 % fast: the line runs ahead of the handling times", 0.99},
      {"device clock 1 % slow: the line falls behind", 1.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkTimeline timeline(AudioChannel::Me);
    Collected out;
    float next = 0.0f;
    double handled = 0.0;
    for (int i = 0; i < 6000; ++i) {  // 60 s of 10 ms fragments
      handled += 10.0 * c.handled_per_recorded;
      timeline.push(static_cast<std::uint64_t>(handled), ramp(160, next), std::ref(out));
      next += 160.0f;
      const ChunkBlock& b = out.blocks.back();
      const double end = static_cast<double>(b.timestamp_ms + 10);
      // Never further from the handling times than the limits (plus one block): ahead by at most
      // 100 ms, behind by at most 200 ms plus what 1 % drifts in a 2 s window. Written as numbers:
      // a loosened constant must not loosen the check.
      ASSERT_LE(end - handled, 100.0 + 10.0) << i;
      ASSERT_LE(handled - end, 200.0 + 0.01 * 2000.0 + 20.0) << i;
    }
    EXPECT_EQ(seams(out.blocks).overlap_ms, 0u);
    if (c.handled_per_recorded < 1.0) {
      EXPECT_GT(timeline.dropped(), 0u);  // the excess of a fast clock is dropped, not overlapped
      EXPECT_EQ(seams(out.blocks).gap_ms, 0u);
    } else {
      EXPECT_EQ(timeline.dropped(), 0u);
      EXPECT_GT(seams(out.blocks).gap_ms, 0u);  // a slow clock skips ahead now and then
    }
  }
}

TEST(ChunkTimeline, ARestartNeverReachesBackOverAudioAlreadyPlaced) {
  ChunkTimeline timeline(AudioChannel::Others);
  Collected out;
  timeline.push(100, std::vector<float>(1600, 0.1f), std::ref(out));  // 0..100 ms, handled at 100
  timeline.push(100, std::vector<float>(88, 0.1f), std::ref(out));    // 5.5 ms more, early
  timeline.break_continuity(std::ref(out));                           // that part block goes out, ends at 105.5 ms
  // The new device's first fragment claims to have started at 100 - 10 = 90 ms.
  timeline.push(100, std::vector<float>(160, 0.2f), std::ref(out));
  timeline.push(110, std::vector<float>(160, 0.2f), std::ref(out));
  ASSERT_EQ(out.blocks.size(), 13u);  // ten whole blocks, the part block, two after the restart
  EXPECT_EQ(out.blocks[10].count, 88u);
  EXPECT_EQ(out.blocks[11].timestamp_ms, 106u);  // after 105.5, on a whole millisecond
  EXPECT_EQ(seams(out.blocks).overlap_ms, 0u);
}

TEST(ChunkTimeline, SamplesWaitUntilTenMillisecondsHaveGathered) {
  ChunkTimeline timeline(AudioChannel::Me);
  Collected out;
  timeline.push(5, {}, std::ref(out));
  timeline.push(15, std::vector<float>(159, 0.5f), std::ref(out));
  EXPECT_TRUE(out.blocks.empty());
  timeline.push(16, std::vector<float>(20, 0.5f), std::ref(out));
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0].count, 160u);
  EXPECT_EQ(out.blocks[0].timestamp_ms, 5u);  // 159 samples ending at 15 ms began at 5.06
}

}  // namespace
}  // namespace meeting_capture::audio
