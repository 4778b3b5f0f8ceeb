/*
 * Turns the chunks of two audio sources into level, transcript and finished events, using two
 * threads joined by channels. The ingest thread mixes the chunks, cuts the mix into segments and
 * queues them; the transcriber thread turns the segments into text. Both report through one shared
 * sink, with no lock around the calls here. The end travels the same way as the audio: once the
 * chunks end or the stop flag is seen, ingest sends its remainder and releases the segment sender,
 * and the transcriber works off the queue before it reports that it has finished.
 */
#include "pipeline.hpp"

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "audio_chunk.hpp"
#include "capture_trace.hpp"
#include "filter.hpp"
#include "ingest_wake.hpp"
#include "mixer.hpp"
#include "transcription_batches.hpp"
#include "whisper_provider.hpp"

namespace meeting_capture {

namespace {

class WhisperTranscriptionModel final : public TranscriptionModel {
 public:
  explicit WhisperTranscriptionModel(WhisperModel model) : model_(std::move(model)) {}
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t n_threads) override {
    auto provider = model_.create_provider(n_threads);
    if (!provider) return std::unexpected(std::move(provider.error()));
    return std::make_unique<WhisperProvider>(std::move(*provider));
  }

 private:
  WhisperModel model_;
};

// Both engine threads wait at this gate until both exist, so a start that cannot create the
// second one ends the first before it has touched the sink or the channels.
class StartGate {
 public:
  void open(bool run) {
    {
      std::lock_guard lock(mutex_);
      decided_ = true;
      run_ = run;
    }
    changed_.notify_all();
  }
  // Waits for a decision, not for a yes: open(false) wakes the threads too, and a decision made
  // before a thread gets here is still found.
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return decided_; });
    return run_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool decided_ = false;
  bool run_ = false;
};

// The thread, or the failed start's error when the system cannot create one.
template <class F>
std::expected<std::thread, CaptureError> spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError{CaptureError::AudioDevice{std::string("failed to spawn thread: ") + e.what()}});
  }
}

void send_all(std::vector<Segment> found, const Sender<Segment>& segments) {
  for (Segment& segment : found) {
    // Traced first because the send moves the segment away.
    trace_hop("cut", segment.start_ms, segment.end_ms);
    (void)segments.send(std::move(segment));  // no transcriber: dropped
  }
}

}  // namespace

std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> load_whisper_model(const std::filesystem::path& path) {
  auto model = WhisperModel::load(path);
  if (!model) return std::unexpected(std::move(model.error()));
  return std::make_unique<WhisperTranscriptionModel>(std::move(*model));
}

// Root mean square, kept within [0, 1]: {0.5, -0.5} sums to 0.5, averages 0.25 and gives 0.5. NaN
// needs its own test, since std::min would return it unchanged; it reads as full level, as does an
// infinite sum.
float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  const float level = std::sqrt(sum / static_cast<float>(samples.size()));
  if (std::isnan(level)) return 1.0f;
  return std::min(level, 1.0f);
}

// The library's own access to a capture's parts.
struct CaptureInternals {
  static std::expected<MeetingCapture, CaptureError> start(const std::filesystem::path& model_path,
                                                           std::optional<std::string> language, EventSink on_event,
                                                           const ModelLoader& load_model, audio::AudioSources& sources);
};

std::expected<MeetingCapture, CaptureError> MeetingCapture::start(const std::filesystem::path& model_path,
                                                                  std::optional<std::string> language,
                                                                  EventSink on_event) {
  return start_capture(model_path, std::move(language), std::move(on_event), load_whisper_model);
}

std::expected<MeetingCapture, CaptureError> start_capture(const std::filesystem::path& model_path,
                                                          std::optional<std::string> language, EventSink on_event,
                                                          const ModelLoader& load_model, audio::AudioSources& sources) {
  return CaptureInternals::start(model_path, std::move(language), std::move(on_event), load_model, sources);
}

// Starts the sources before loading the model, so audio captured during the load goes into the
// chunk channel, which is not read until the gate opens. Each failure return first takes down what
// the earlier steps built, system audio before the microphone.
std::expected<MeetingCapture, CaptureError> CaptureInternals::start(const std::filesystem::path& model_path,
                                                                    std::optional<std::string> language,
                                                                    EventSink on_event, const ModelLoader& load_model,
                                                                    audio::AudioSources& sources) {
  // Chunk times count from here, so the model's loading time is part of the time line.
  const auto started_at = std::chrono::steady_clock::now();
  trace_hop("start", 0, 0);
  auto [chunk_tx, chunk_rx] = audio::make_chunk_channel();

  auto mic = sources.start_microphone(chunk_tx, started_at);
  if (!mic) {
    chunk_rx.release();
    chunk_tx.release();
    return std::unexpected(std::move(mic.error()));
  }
  auto system = sources.start_system_audio(chunk_tx, started_at);
  if (!system) {
    mic->reset();  // stops the microphone
    chunk_rx.release();
    chunk_tx.release();
    return std::unexpected(std::move(system.error()));
  }
  chunk_tx.release();  // from here on only the two sources send

  auto model = load_model(model_path);
  if (!model) {
    system->reset();  // system audio first, then the microphone
    mic->reset();
    chunk_rx.release();
    return std::unexpected(std::move(model.error()));
  }

  auto sink = std::make_shared<EventSink>(std::move(on_event));
  auto [segment_tx, segment_rx] = make_channel<Segment>();

  // Created on the caller's thread, before any thread exists, so a failure can still be returned
  // from the start.
  auto provider = (*model)->create_provider(transcriber_threads());
  if (!provider) {
    segment_rx.release();
    segment_tx.release();
    sink.reset();
    model->reset();
    system->reset();
    mic->reset();
    chunk_rx.release();
    return std::unexpected(std::move(provider.error()));
  }

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);

  auto gate = std::make_shared<StartGate>();
  // The closure takes over the chunk receiver and the segment sender. If the thread cannot be
  // created they are destroyed with it, so the failure path below has neither left to release. The
  // sink is copied because the transcriber needs it as well.
  auto ingest = spawn([gate, rx = std::move(chunk_rx), flag = stop_flag, tx = std::move(segment_tx), sink]() mutable {
    if (gate->wait()) run_ingest(std::move(rx), std::move(flag), std::move(tx), std::move(sink));
  });
  // This placeholder is never reported: it stays only when ingest failed, and then ingest's own
  // error is returned.
  std::expected<std::thread, CaptureError> transcriber = std::unexpected(CaptureError{});
  if (ingest) {
    // Moves the start's own reference to the sink, so from here the two threads alone keep it
    // alive and the later one to let go destroys it.
    transcriber = spawn([gate, rx = std::move(segment_rx), p = std::move(*provider), lang = std::move(language),
                         s = std::move(sink)]() mutable {
      if (gate->wait()) run_transcriber(std::move(rx), std::move(p), std::move(lang), std::move(s));
    });
  }
  if (!ingest || !transcriber) {
    // Released as for a failed model load; a thread that exists ends at the gate untouched.
    gate->open(false);
    // The gate has to be decided before this join, or the thread would wait there forever. The
    // join itself is required: destroying a std::thread that is still joinable terminates the
    // process.
    if (ingest) ingest->join();
    system->reset();
    mic->reset();
    return std::unexpected(std::move(ingest ? transcriber.error() : ingest.error()));
  }
  // No error is returned past this point, so the threads begin work only for a start that has
  // everything it needs.
  gate->open(true);

  MeetingCapture capture;
  capture.ingest_handle_ = std::move(*ingest);
  capture.transcriber_handles_.push_back(std::move(*transcriber));

  model->reset();  // the provider keeps the model loaded
  capture.mic_ = std::move(*mic);
  capture.system_ = std::move(*system);
  capture.stop_flag_ = std::move(stop_flag);
  return capture;
}

MeetingCapture::MeetingCapture() = default;
// Moving from an optional leaves it engaged, here with an empty thread inside. That is why stop()
// and the destructor test joinable() as well as the optional itself.
MeetingCapture::MeetingCapture(MeetingCapture&&) noexcept = default;

// Ends the sources first, then waits for ingest to queue its last segment, but not for the
// transcriber. Transcripts may therefore still reach the sink after this returns, up to the
// TranscriptionFinished event.
void MeetingCapture::stop() && {
  mic_.reset();
  if (system_) {
    auto system = std::move(system_);
    (void)system->stop();  // a stop error changes nothing here
  }
  // Set after the sources have ended, and read by run_ingest only when a receive times out, so
  // chunks that receives still deliver are processed first.
  if (stop_flag_) stop_flag_->store(true);
  if (ingest_handle_ && ingest_handle_->joinable()) ingest_handle_->join();
  ingest_handle_.reset();
  for (std::thread& t : transcriber_handles_) {
    // The thread owns its receiver and provider and shares the sink, so it needs nothing from this
    // object.
    if (t.joinable()) t.detach();
  }
  transcriber_handles_.clear();
  stop_flag_.reset();
}

// Unlike stop(), waits for neither thread: both are detached and finish on their own. After stop()
// there is nothing left to do here.
MeetingCapture::~MeetingCapture() {
  mic_.reset();
  system_.reset();
  stop_flag_.reset();  // not set: the ingest thread ends when the chunk channel does
  if (ingest_handle_ && ingest_handle_->joinable()) ingest_handle_->detach();
  for (std::thread& t : transcriber_handles_) {
    if (t.joinable()) t.detach();
  }
}

// Both ways out of the loop, a timeout with the flag set and a closed channel, lead through the
// same flush, so the tail of the audio is segmented either way.
void run_ingest(audio::ChunkReceiver chunks, std::shared_ptr<std::atomic<bool>> stop_flag, Sender<Segment> segments,
                std::shared_ptr<EventSink> sink) {
  {
    SegmentAccumulator segmenter = SegmentAccumulator::create();
    Mixer mixer;
    const auto started = std::chrono::steady_clock::now();
    // Counting from the thread's start holds back each source's first level event until a full
    // interval has passed.
    std::array<LevelTimer, 2> levels{LevelTimer{started}, LevelTimer{started}};  // me, others

    for (;;) {
      auto received = chunks.recv_timeout(INGEST_POLL_MS);
      if (std::holds_alternative<RecvTimeout>(received)) {
        if (stop_flag->load()) break;
        continue;
      }
      if (std::holds_alternative<RecvDisconnected>(received)) break;
      AudioChunk chunk = std::get<AudioChunk>(std::move(received));

      const auto now = std::chrono::steady_clock::now();
      if (chunk.channel == AudioChannel::Me || chunk.channel == AudioChannel::Others) {
        LevelTimer& level = levels[chunk.channel == AudioChannel::Me ? 0 : 1];
        // The end of the chunk, not its start: 1600 samples at 1000 ms give 1100. next_wake_ms
        // compares this with the newest audio to leave out a source that has fallen behind.
        level.audio_end_ms = chunk.timestamp_ms + samples_to_ms(chunk.samples.size());
        level.sending = true;
        // Checked only when a chunk arrives, so a silent channel sends no events. The level
        // describes this one chunk, not the whole interval.
        if (now - level.last >= LEVEL_INTERVAL_MS) {
          level.last = now;
          (*sink)(CaptureEvent{CaptureEvent::Level{rms(chunk.samples), chunk.channel}});
        }
      }
      // The mixer holds back its lag: a first chunk of 4800 samples at 0 ms releases 800 and keeps
      // 4000 for late audio from the other source.
      mixer.push(chunk);
      while (auto block = mixer.drain()) send_all(segmenter.push(block->start_ms, block->samples), segments);
      // Computed after draining, so that the mixer's base and the segmenter's remaining need are
      // current. It uses the same `now` as the level check, which puts a level just sent a full
      // interval away.
      chunks.wake_at(next_wake_ms(mixer, segmenter.samples_before_cut(), levels, now));
    }

    // Adds the samples drain() held back; they must reach the segmenter before finish() closes the
    // last segment.
    if (auto rest = mixer.flush()) send_all(segmenter.push(rest->start_ms, rest->samples), segments);
    if (auto last = segmenter.finish()) {
      trace_hop("cut", last->start_ms, last->end_ms);
      (void)segments.send(std::move(*last));
    }
  }
  segments.release();  // the transcriber's input ends once it has taken what is queued
  stop_flag.reset();
  chunks.release();
  sink.reset();
}

// Runs until the backlog returns an empty batch, then sends TranscriptionFinished once, after the
// last transcript.
void run_transcriber(Receiver<Segment> segments, std::unique_ptr<TranscriptionProvider> provider,
                     std::optional<std::string> language, std::shared_ptr<EventSink> sink) {
  // One segment at a time while the transcriber keeps up; the waiting ones packed when it does not.
  SegmentBacklog backlog(std::move(segments));
  for (auto batch = backlog.next(provider->gives_timed_results()); !batch.empty();
       batch = backlog.next(provider->gives_timed_results())) {
    for (const Segment& segment : batch) trace_hop("transcribe", segment.start_ms, segment.end_ms);
    // One result is expected for each segment, in batch order, because the loop below pairs them
    // by index.
    auto texts = transcribe_batch(*provider, batch, language);
    for (const Segment& segment : batch) trace_hop("transcribed", segment.start_ms, segment.end_ms);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& text = texts[i];
      if (text) {
        // Text turned down here yields neither an event nor a "reported" trace.
        if (should_emit_transcript(*text)) {
          (*sink)(CaptureEvent{CaptureEvent::Transcript{
              TranscriptSegment{AudioChannel::Mixed, batch[i].start_ms, batch[i].end_ms, std::move(*text)}}});
          trace_hop("reported", batch[i].start_ms, batch[i].end_ms);
        }
      } else {
        // A failure costs only its own segment; the rest of the batch and later batches go on.
        std::fprintf(stderr, "[pipeline] transcription failed for mixed segment: %s\n", text.error().text().c_str());
      }
    }
  }
  (*sink)(CaptureEvent{CaptureEvent::TranscriptionFinished{AudioChannel::Mixed}});
  language.reset();
  // Released after the finished event has gone out, so that event does not tell its receiver that
  // the model is already unloaded.
  provider.reset();
  backlog.release();
  sink.reset();
}

}  // namespace meeting_capture
