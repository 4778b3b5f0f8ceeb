// The pipeline's thread bodies and level computation, fed directly (no audio server).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <variant>
#include <vector>

#include "ingest_wake.hpp"
#include "pipeline.hpp"
#include "segment_packing.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;

// Drives the pipeline's ingest and transcriber bodies with hand-made chunks, segments and scripted
// providers, so outcomes depend on neither audio hardware nor a model. The first tests check pure
// computations: the level, the wake time and the thread count. The transcriber tests queue
// segments in a channel, run the body on the test's own thread and then inspect the events
// gathered by a recording sink and the calls seen by the provider. The ingest tests do the same
// with chunks. Releasing a channel's sender is what normally lets a body finish, so it must happen
// before or during the run.
TEST(Rms, Levels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> samples;
    float level;
  };
  // The level is the root of the mean square: one full sample among four gives sqrt(1/4) = 0.5.
  // For 3 and 4 the root is about 3.54, which is clamped to 1. No samples give 0, while NaN and
  // infinity give full level instead of spreading into the result.
  const Case cases[] = {
      {{}, 0.0f},          {{0.0f, 0.0f}, 0.0f}, {{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f}, {{3.0f, 4.0f}, 1.0f},  // clamped
      {{nan, 0.1f}, 1.0f}, {{inf, 0.1f}, 1.0f},  {{1.0f, 0.0f, 0.0f, 0.0f}, 0.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(rms(c.samples), c.level) << c.samples.size();
}

// The ingest thread wakes when a level of a sending source may be due (plus a margin), or when
// the mixer would release the audio from which the segmenter may cut, whichever comes first.
TEST(IngestWake, AtTheNextLevelOrTheAudioThatMayBringACut) {
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
  // The newest audio ends at 2000 ms; 1750 ms of it have been released to the segmenter.
  Mixer mixer;
  // At 16 samples per millisecond, 32000 samples are 2000 ms. Draining holds back the newest 250
  // ms, so the base stands at 1750 × 16 = 28000, and every expected wake below builds on these two
  // positions.
  mixer.push(AudioChunk{std::vector<float>(32000, 0.1f), 0, AudioChannel::Me});
  ASSERT_TRUE(mixer.drain());
  ASSERT_EQ(*mixer.base(), 28000u);
  // A level sent 40 ms ago and due in 60 ms means 100 ms between levels; the source sent 90 ms ago
  // is likewise due in 10 ms.
  const LevelTimer sent_40ms_ago{now - 40ms, 2000, true};
  struct Case {
    const char* name;
    std::size_t samples_before_cut;
    std::vector<LevelTimer> levels;
    std::uint64_t wake_ms;
  };
  // The earlier of the two candidates wins. With 512 samples to go, the cut is possible at 1750 +
  // 512/16 + 250 = 2032, before the level at 2065. With 4096 samples it would be 1750 + 256 + 250
  // = 2256, so the level decides. The cases with 1'000'000 samples push the cut 62.5 s away to
  // leave the level alone.
  const Case cases[] = {
      {"a level due in 60 ms", 1'000'000, {sent_40ms_ago}, 2000 + 60 + 5},
      {"the sooner of two sources", 1'000'000, {sent_40ms_ago, {now - 90ms, 1990, true}}, 2000 + 10 + 5},
      {"an overdue level: the next block", 1'000'000, {{now - 300ms, 2000, true}}, 2000 + 5},
      // Released so far: 1750 ms. The segmenter's next 32 ms are released 250 ms behind the newest.
      {"a cut before the level", 512, {sent_40ms_ago}, 1750 + 32 + 250},
      {"a level before the cut", 4096, {sent_40ms_ago}, 2000 + 60 + 5},
      {"a cut possible now: the next block", 0, {sent_40ms_ago}, 1750 + 250},
      {"a source that stopped sending", 1'000'000, {{now - 300ms, 1700, true}, sent_40ms_ago}, 2000 + 60 + 5},
      {"a source not yet heard", 1'000'000, {{now - 300ms, 0, false}}, 1750 + 62500 + 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_wake_ms(mixer, c.samples_before_cut, c.levels, now), c.wake_ms);
  }
  EXPECT_EQ(next_wake_ms(Mixer{}, 4096, {}, now), NEVER);  // nothing heard yet: no wake to name
}

// The transcriber never runs more threads than the CPUs it may use, and at most WHISPER_THREADS.
TEST(TranscriberThreads, FollowTheCpusTheThreadMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Process id 0 means the calling thread. The allowed CPUs need not be numbered from 0 or without
  // holes, as in a container, so their real numbers are collected.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  // The first 1, 2, ... of the allowed CPUs, up to one more than the cap where there are as many.
  for (std::size_t n = 1; n <= std::min<std::size_t>(cpus.size(), WHISPER_THREADS + 1); ++n) {
    // Stays 0 if the affinity can't be set, which then fails the expectation below instead of
    // passing unnoticed.
    std::int32_t threads = 0;
    // On Linux the affinity belongs to the thread, so narrowing it in a short-lived one leaves the
    // test's own mask as it was. The join also makes the write to threads visible here.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) threads = transcriber_threads();
    }).join();
    EXPECT_EQ(threads, std::min<std::int32_t>(static_cast<std::int32_t>(n), WHISPER_THREADS)) << n << " CPUs";
  }
}

// What a test can look at after the run. It is held by shared pointer because the sink keeps it
// too, and the events are read without the lock once the body has returned or its thread has been
// joined.
struct Recorded {
  std::mutex mutex;
  std::vector<CaptureEvent> events;
  // Meaningful only with a ListProvider: a TimedProvider doesn't touch provider_alive, which then
  // stays false.
  bool provider_gone_before_sink = false;
  std::shared_ptr<bool> provider_alive = std::make_shared<bool>(false);
};

// Answers from a fixed list, one entry per call, and signals its own lifetime through the shared
// flag. It overrides just the untimed call, so each segment uses up one answer.
class ListProvider final : public TranscriptionProvider {
 public:
  ListProvider(std::vector<std::expected<std::string, CaptureError>> answers, std::shared_ptr<bool> alive)
      : answers_(std::move(answers)), alive_(std::move(alive)) {
    *alive_ = true;
  }
  ~ListProvider() override { *alive_ = false; }
  std::expected<std::string, CaptureError> transcribe(std::span<const float>,
                                                      const std::optional<std::string>& language) override {
    // Checks that the language given to run_transcriber reaches the provider unchanged.
    EXPECT_EQ(language, std::optional<std::string>("de"));
    // at() throws when there are more calls than scripted answers, so an extra call can't go
    // unseen.
    return answers_.at(next_++);
  }

 private:
  std::vector<std::expected<std::string, CaptureError>> answers_;
  std::size_t next_ = 0;
  std::shared_ptr<bool> alive_;
};

// Builds a sink that stores events and, when its last copy is destroyed, notes whether the
// provider was already gone. That makes the order of destruction inside run_transcriber testable.
std::shared_ptr<EventSink> recording_sink(const std::shared_ptr<Recorded>& recorded) {
  struct Released {
    std::shared_ptr<Recorded> recorded;
    ~Released() { recorded->provider_gone_before_sink = !*recorded->provider_alive; }
  };
  // The temporary runs the destructor too and so writes the flag early; the value that counts is
  // written when the shared object goes. The provider is created before this call, so the early
  // value is false, and a sink that was kept alive would fail the check.
  auto released = std::make_shared<Released>(Released{recorded});
  // Copies of the sink share one Released through the captured pointer, so its destructor waits
  // for the last of them.
  return std::make_shared<EventSink>([released](CaptureEvent event) {
    std::lock_guard lock(released->recorded->mutex);
    released->recorded->events.push_back(std::move(event));
  });
}

Segment segment(std::uint64_t start_ms, std::uint64_t end_ms) {
  // The length follows from the times, 1000 ms giving 16000 samples. The subtraction is unsigned,
  // so end_ms must not lie before start_ms.
  return Segment{std::vector<float>(ms_to_samples(end_ms - start_ms), 0.1f), start_ms, end_ms};
}

TEST(RunTranscriber, ReportsPassingTextsInOrderSkipsFailuresAndFinishesLast) {
  auto recorded = std::make_shared<Recorded>();
  auto [tx, rx] = make_channel<Segment>();
  tx.send(segment(0, 1000));
  tx.send(segment(1000, 2000));
  tx.send(segment(2000, 3000));
  tx.send(segment(3000, 4000));
  // Closes the channel with four segments still queued; they are received first, and then the loop
  // ends.
  tx.release();
  auto provider = std::make_unique<ListProvider>(
      std::vector<std::expected<std::string, CaptureError>>{
          " Guten Morgen ", std::unexpected(CaptureError{CaptureError::Whisper{"inference failed: boom"}}),
          "Vielen Dank.", "Wie geht es?"},
      recorded->provider_alive);

  testing::internal::CaptureStderr();
  run_transcriber(std::move(rx), std::move(provider), "de", recording_sink(recorded));
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  EXPECT_EQ(stderr_text, "[pipeline] transcription failed for mixed segment: whisper error: inference failed: boom\n");
  // Four segments give two transcripts: the second fails and the text "Vielen Dank." is filtered
  // out. The finishing event makes three. The assertion also protects the indexing below.
  ASSERT_EQ(recorded->events.size(), 3u);
  auto& first = std::get<CaptureEvent::Transcript>(recorded->events[0].kind).segment;
  EXPECT_EQ(first, (TranscriptSegment{AudioChannel::Mixed, 0, 1000, " Guten Morgen "}));  // text unchanged
  auto& second = std::get<CaptureEvent::Transcript>(recorded->events[1].kind).segment;
  EXPECT_EQ(second, (TranscriptSegment{AudioChannel::Mixed, 3000, 4000, "Wie geht es?"}));
  EXPECT_EQ(std::get<CaptureEvent::TranscriptionFinished>(recorded->events[2].kind).channel, AudioChannel::Mixed);
  EXPECT_TRUE(recorded->provider_gone_before_sink);
}

// A provider that gives timed tokens: a scripted answer per call, recording what it was given.
class TimedProvider final : public TranscriptionProvider {
 public:
  // Tells which of the two methods was called and with what audio. The samples are copied, since a
  // span doesn't keep the caller's buffer alive.
  struct Call {
    bool timed = false;
    std::vector<float> samples;
  };
  using Answer = std::variant<std::string, std::vector<TimedResult>, CaptureError>;

  // The calls are held by reference because run_transcriber takes over the provider and destroys
  // it, while the test reads the calls afterwards. The vector must therefore outlive the provider.
  TimedProvider(std::vector<Answer> answers, std::vector<Call>& calls, std::function<void(std::size_t)> on_call = {})
      : answers_(std::move(answers)), calls_(calls), on_call_(std::move(on_call)) {}

  // Allows several waiting segments to be packed into one call; a lone one still goes through the
  // untimed method.
  bool gives_timed_results() const override { return true; }
  std::expected<std::string, CaptureError> transcribe(std::span<const float> samples,
                                                      const std::optional<std::string>&) override {
    const Answer& answer = next({false, {samples.begin(), samples.end()}});
    if (const auto* error = std::get_if<CaptureError>(&answer)) return std::unexpected(*error);
    // An answer of the wrong kind marks the test as failed but returns an empty text, so the run
    // can still come to its end.
    EXPECT_TRUE(std::holds_alternative<std::string>(answer)) << "call " << calls_.size() << " should be timed";
    return std::holds_alternative<std::string>(answer) ? std::get<std::string>(answer) : std::string();
  }
  std::expected<std::vector<TimedResult>, CaptureError> transcribe_timed(std::span<const float> samples,
                                                                         const std::optional<std::string>&) override {
    const Answer& answer = next({true, {samples.begin(), samples.end()}});
    if (const auto* error = std::get_if<CaptureError>(&answer)) return std::unexpected(*error);
    EXPECT_TRUE(std::holds_alternative<std::vector<TimedResult>>(answer))
        << "call " << calls_.size() << " should be single";
    return std::holds_alternative<std::vector<TimedResult>>(answer) ? std::get<std::vector<TimedResult>>(answer)
                                                                    : std::vector<TimedResult>();
  }

 private:
  // Records the call first, then runs the hook, then picks the answer. The hook thus sees numbers
  // from 1, and whatever it sends is already waiting when the transcriber looks for its next
  // segments.
  const Answer& next(Call call) {
    calls_.push_back(std::move(call));
    if (on_call_) on_call_(calls_.size());
    return answers_.at(calls_.size() - 1);
  }

  std::vector<Answer> answers_;
  std::vector<Call>& calls_;
  std::function<void(std::size_t)> on_call_;
};

// A segment whose samples all hold `value`, so its place in a window can be seen.
Segment marked(std::uint64_t start_ms, std::uint64_t end_ms, float value) {
  return Segment{std::vector<float>(ms_to_samples(end_ms - start_ms), value), start_ms, end_ms};
}

// Start of the i-th of packed segments of these lengths, in the window.
std::uint64_t span_start(const std::vector<std::uint64_t>& lengths_ms, std::size_t i) {
  // For lengths 1000, 2000 and 1000, the third segment starts at 3000 ms plus two gaps. The index
  // must not exceed the number of lengths.
  std::uint64_t start = 0;
  for (std::size_t k = 0; k < i; ++k) start += lengths_ms[k] + PACKING_GAP_MS;
  return start;
}

const TranscriptSegment& transcript(const CaptureEvent& event) {
  // Throws if the event is of another kind. The reference points into the event, which must stay
  // alive while it is used.
  return std::get<CaptureEvent::Transcript>(event.kind).segment;
}

TEST(RunTranscriber, PacksTheWaitingSegmentsIntoOneCallAndReportsEachInOrder) {
  auto recorded = std::make_shared<Recorded>();
  auto [tx, rx] = make_channel<Segment>();
  // The pauses between these segments, 1000 and 850 ms, don't matter for the window, where the
  // fixed packing gap separates them.
  tx.send(marked(5000, 6000, 0.1f));
  tx.send(marked(7000, 9000, 0.2f));
  tx.send(marked(9850, 10850, 0.3f));
  tx.release();
  const std::vector<std::uint64_t> lengths = {1000, 2000, 1000};
  const std::uint64_t second = span_start(lengths, 1), third = span_start(lengths, 2);
  std::vector<TimedProvider::Call> calls;
  auto provider = std::make_unique<TimedProvider>(
      std::vector<TimedProvider::Answer>{
          std::vector<TimedResult>{{100, 900, 0.0f, {{" Guten", 100, 400}, {" Morgen", 400, 900}}},
                                   // The filter drops the second segment's text, and only that.
                                   {second + 200,
                                    second + 1000,
                                    0.0f,
                                    {{" Vielen", second + 200, second + 600},
                                     {" Dank", second + 600, second + 900},
                                     {".", second + 900, second + 1000}}},
                                   {third + 100,
                                    third + 800,
                                    0.0f,
                                    {{" Bis", third + 100, third + 300}, {" morgen", third + 300, third + 800}}}}},
      calls);

  run_transcriber(std::move(rx), std::move(provider), "de", recording_sink(recorded));

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].timed);
  const auto& window = calls[0].samples;
  // The window ends with the last segment's 1000 ms; no gap follows it.
  ASSERT_EQ(window.size(), ms_to_samples(third + 1000));
  EXPECT_FLOAT_EQ(window[0], 0.1f);
  EXPECT_FLOAT_EQ(window[ms_to_samples(1000)], 0.0f);
  EXPECT_FLOAT_EQ(window[ms_to_samples(second)], 0.2f);
  EXPECT_FLOAT_EQ(window[ms_to_samples(third)], 0.3f);
  ASSERT_EQ(recorded->events.size(), 3u);
  // Text put together from tokens loses its leading space, and the event carries the segment's own
  // meeting times rather than those of the tokens.
  EXPECT_EQ(transcript(recorded->events[0]), (TranscriptSegment{AudioChannel::Mixed, 5000, 6000, "Guten Morgen"}));
  EXPECT_EQ(transcript(recorded->events[1]), (TranscriptSegment{AudioChannel::Mixed, 9850, 10850, "Bis morgen"}));
  EXPECT_TRUE(std::holds_alternative<CaptureEvent::TranscriptionFinished>(recorded->events[2].kind));
}

TEST(RunTranscriber, OneWaitingSegmentIsTranscribedOnItsOwnAndLaterArrivalsPacked) {
  auto recorded = std::make_shared<Recorded>();
  auto [tx, rx] = make_channel<Segment>();
  tx.send(marked(0, 1500, 0.1f));
  // Two segments arrive while the first is being transcribed; nothing after them.
  auto arrive = [&tx](std::size_t call) {
    // Acts during the first call alone. Releasing the sender there lets the run end once the two
    // new segments are done.
    if (call != 1) return;
    tx.send(marked(2000, 3000, 0.2f));
    tx.send(marked(3500, 4000, 0.3f));
    tx.release();
  };
  const std::uint64_t second = span_start({1000, 500}, 1);
  std::vector<TimedProvider::Call> calls;
  auto provider = std::make_unique<TimedProvider>(
      std::vector<TimedProvider::Answer>{
          std::string(" Hallo zusammen."),
          std::vector<TimedResult>{{200, 600, 0.0f, {{" Ja", 200, 500}, {".", 500, 600}}},
                                   {second + 50, second + 400, 0.0f, {{" Nein", second + 50, second + 400}}}}},
      calls, arrive);

  run_transcriber(std::move(rx), std::move(provider), "de", recording_sink(recorded));

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].timed);
  EXPECT_EQ(calls[0].samples, std::vector<float>(ms_to_samples(1500), 0.1f));  // the segment as it is
  EXPECT_TRUE(calls[1].timed);
  EXPECT_EQ(calls[1].samples.size(), ms_to_samples(second + 500));
  ASSERT_EQ(recorded->events.size(), 4u);
  EXPECT_EQ(transcript(recorded->events[0]), (TranscriptSegment{AudioChannel::Mixed, 0, 1500, " Hallo zusammen."}));
  // The packed answers come out trimmed, whereas the single call above keeps the space the
  // provider gave.
  EXPECT_EQ(transcript(recorded->events[1]), (TranscriptSegment{AudioChannel::Mixed, 2000, 3000, "Ja."}));
  EXPECT_EQ(transcript(recorded->events[2]), (TranscriptSegment{AudioChannel::Mixed, 3500, 4000, "Nein"}));
  EXPECT_TRUE(std::holds_alternative<CaptureEvent::TranscriptionFinished>(recorded->events[3].kind));
}

TEST(RunTranscriber, AFailedPackedCallFailsEachOfItsSegmentsAndTheRestGoesOn) {
  auto recorded = std::make_shared<Recorded>();
  auto [tx, rx] = make_channel<Segment>();
  // 20 s and 9 s fill one window with the gap; the last one waits for the next call.
  tx.send(marked(0, 20000, 0.1f));
  // These two take 29 s plus one gap. The third would add another gap and 1 s, going past the 30 s
  // window.
  tx.send(marked(20000, 29000, 0.2f));
  tx.send(marked(30000, 31000, 0.3f));
  tx.release();
  std::vector<TimedProvider::Call> calls;
  auto provider = std::make_unique<TimedProvider>(
      std::vector<TimedProvider::Answer>{CaptureError{CaptureError::Whisper{"inference failed: boom"}},
                                         std::string("Weiter geht's")},
      calls);

  testing::internal::CaptureStderr();
  run_transcriber(std::move(rx), std::move(provider), "de", recording_sink(recorded));
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  // One failed call, but one message for each of the two segments packed in it.
  EXPECT_EQ(stderr_text,
            "[pipeline] transcription failed for mixed segment: whisper error: inference failed: boom\n"
            "[pipeline] transcription failed for mixed segment: whisper error: inference failed: boom\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].timed);
  EXPECT_EQ(calls[0].samples.size(), ms_to_samples(29000 + PACKING_GAP_MS));
  EXPECT_FALSE(calls[1].timed);
  ASSERT_EQ(recorded->events.size(), 2u);
  EXPECT_EQ(transcript(recorded->events[0]), (TranscriptSegment{AudioChannel::Mixed, 30000, 31000, "Weiter geht's"}));
  EXPECT_TRUE(std::holds_alternative<CaptureEvent::TranscriptionFinished>(recorded->events[1].kind));
}

TEST(RunIngest, EndsWithTheChunkChannelAndReleasesTheSegmentChannel) {
  auto recorded = std::make_shared<Recorded>();
  auto [chunk_tx, chunk_rx] = audio::make_chunk_channel();
  auto [segment_tx, segment_rx] = make_channel<Segment>();
  // Silence only: level events but no segment.
  for (std::uint64_t t = 0; t < 2000; t += 10) {
    // Each chunk is 10 ms long and the two sources take turns, so both are heard throughout the 2
    // s.
    chunk_tx.send(AudioChunk{std::vector<float>(160, 0.0f), t, t % 20 == 0 ? AudioChannel::Me : AudioChannel::Others});
  }
  chunk_tx.release();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  run_ingest(std::move(chunk_rx), flag, std::move(segment_tx), recording_sink(recorded));
  // An empty result means the channel is both drained and closed, so no segment was cut and the
  // sender is gone.
  EXPECT_EQ(segment_rx.recv(), std::nullopt);
  // run_ingest was given a copy of the pointer; a count of 1 shows that nothing kept it.
  EXPECT_EQ(flag.use_count(), 1);
  for (const CaptureEvent& e : recorded->events) EXPECT_TRUE(std::holds_alternative<CaptureEvent::Level>(e.kind));
}

TEST(RunIngest, StopFlagEndsTheLoopWhileASenderLives) {
  auto recorded = std::make_shared<Recorded>();
  auto [chunk_tx, chunk_rx] = audio::make_chunk_channel();
  auto [segment_tx, segment_rx] = make_channel<Segment>();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The receiver and sender are moved into the closure, which must be mutable so that they can be
  // moved on into run_ingest. The sender then ends with the body, as the receive below needs.
  std::thread ingest([&, rx = std::move(chunk_rx), tx = std::move(segment_tx)]() mutable {
    run_ingest(std::move(rx), flag, std::move(tx), recording_sink(recorded));
  });
  chunk_tx.send(AudioChunk{std::vector<float>(160, 0.5f), 0, AudioChannel::Me});
  // Can be seen before the chunk sent just above is handled, so its level may or may not be
  // reported.
  flag->store(true);
  ingest.join();  // ends at the next receive timeout although chunk_tx still lives
  EXPECT_EQ(segment_rx.recv(), std::nullopt);
  // At most the chunk's level, depending on when it was handled; nothing else.
  ASSERT_LE(recorded->events.size(), 1u);
  for (const CaptureEvent& e : recorded->events) {
    ASSERT_TRUE(std::holds_alternative<CaptureEvent::Level>(e.kind));
    // A constant 0.5 has a root mean square of exactly that value.
    EXPECT_FLOAT_EQ(std::get<CaptureEvent::Level>(e.kind).level, 0.5f);
  }
}

}  // namespace
}  // namespace meeting_capture
