/*
 * Records the server's default microphone and turns its audio into timed chunks for a sender.
 * start_mic_capture looks up the source under the loop lock, chooses a format, builds the
 * converter and resampler, and starts a stream that reports to CallbackState. From then on blocks
 * arrive on the connection's loop thread, where each is converted to float, resampled and pushed
 * to a timeline that hands finished blocks to the sender. MicCapture owns the connection, the
 * callback state and the stream, and its destructor takes them down in the order their use of each
 * other demands.
 */
#include "audio/mic.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/chunk_timeline.hpp"
#include "audio/elapsed.hpp"
#include "audio/followed_stream.hpp"
#include "audio/pulse_connection.hpp"
#include "resample.hpp"

namespace meeting_capture::audio::mic {

// The default branch would also take an invalid format, so start_mic_capture checks the whole
// sample specification before it calls this.
SampleFormat sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    default: return SampleFormat::I24;  // S24 and S24_32, packed or in 32 bits
  }
}

// A 24-bit source, for example, maps to I24 and then to F32 here, while an S16BE source stays I16
// and only its byte order is changed by the server.
SampleFormat stream_format_for(SampleFormat native) {
  return native == SampleFormat::I16 ? SampleFormat::I16 : SampleFormat::F32;
}

namespace {

void report_stream_error(const char* text) { std::fprintf(stderr, "[mic] stream error: %s\n", text); }

// The data callback's state; touched only on the server connection's loop thread.
class CallbackState final : public StreamHandler {
 public:
  CallbackState(ChunkSender tx, std::chrono::steady_clock::time_point started_at, Resampler resampler,
                SampleConversion conversion)
      : tx_(std::move(tx)), started_at_(started_at), resampler_(std::move(resampler)), conversion_(conversion) {}

  void on_data(const void* data, std::size_t bytes) override {
    if (data == nullptr) {  // a hole: audio was lost here
      on_break();
      return;
    }
    // For aligned float input this span points into the server's own block, so it must not be kept
    // after on_data returns.
    const std::span<const float> samples = conversion_.convert(data, bytes, converted_);
    // The time is read before resampling, so the work below does not shift the block's timestamp.
    const std::uint64_t timestamp_ms = elapsed_ms(started_at_);
    resampler_.process(samples, resampled_);
    timeline_.push(timestamp_ms, resampled_, [this](const ChunkBlock& block) { (void)tx_.send(block); });
  }
  void on_break() override {
    timeline_.break_continuity([this](const ChunkBlock& block) { (void)tx_.send(block); });
  }
  void on_stream_error(int error) override { report_stream_error(pa_strerror(error)); }

 private:
  ChunkSender tx_;
  std::chrono::steady_clock::time_point started_at_;
  Resampler resampler_;
  SampleConversion conversion_;
  std::vector<float> converted_;  // blocks that need converting; reused from block to block
  std::vector<float> resampled_;  // the same
  ChunkTimeline timeline_{AudioChannel::Me};
};

// Native byte order is requested because the converters copy samples straight into host types.
// Only I16 and F32 come in here, the two results of stream_format_for.
pa_sample_format_t pulse_format(SampleFormat format) {
  return format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

std::unexpected<CaptureError> device_error(std::string message) {
  return std::unexpected(CaptureError{CaptureError::AudioDevice{std::move(message)}});
}

std::unexpected<CaptureError> no_input_device() { return std::unexpected(CaptureError{CaptureError::NoInputDevice{}}); }

}  // namespace

struct MicCapture {
  std::unique_ptr<PulseConnection> connection;
  std::unique_ptr<CallbackState> state;
  std::unique_ptr<FollowedStream> stream;

  // The stream first, then the connection (its loop thread ends), the callback state last.
  ~MicCapture() {
    // The stream is still null when start_mic_capture failed before creating it.
    if (stream) {
      // The lock covers only the stop. It has to be released before the connection is reset, whose
      // destructor takes it again and waits for the loop thread.
      PulseLock lock(*connection);
      (void)stream->stop();
    }
    // Once this returns the loop thread has ended, so no callback can reach the stream or the
    // state while they are freed below.
    connection.reset();
    stream.reset();
    state.reset();
  }
};

MicStream::MicStream(std::unique_ptr<MicCapture> capture) : capture_(std::move(capture)) {}
// The moves and the destructor are defined here because the header only declares MicCapture, and
// unique_ptr needs the complete type to delete it.
MicStream::MicStream(MicStream&&) noexcept = default;
MicStream& MicStream::operator=(MicStream&&) noexcept = default;
MicStream::~MicStream() = default;

void MicStream::hold_callbacks_for(std::chrono::milliseconds stall) {
  // A moved-from MicStream has no capture and nothing to hold.
  if (!capture_) return;
  // The loop thread needs this lock to dispatch callbacks, so sleeping while holding it delays
  // them all.
  PulseLock lock(*capture_->connection);
  std::this_thread::sleep_for(stall);
}

std::expected<MicStream, CaptureError> start_mic_capture(ChunkSender tx,
                                                         std::chrono::steady_clock::time_point started_at) {
  auto connected = PulseConnection::connect("Quillora");
  if (!connected) return no_input_device();  // no audio server: no device either
  auto capture = std::make_unique<MicCapture>();
  capture->connection = std::move(*connected);
  PulseConnection& connection = *capture->connection;

  // The result outlives the locked block, so a failed `capture` is destroyed only after the lock
  // is released, as its destructor requires.
  std::expected<void, CaptureError> started;
  {
    PulseLock lock(connection);
    started = [&]() -> std::expected<void, CaptureError> {
      auto name = connection.default_source_name();
      if (!name || name->empty()) return no_input_device();
      auto source = connection.source_info(name->c_str());
      if (!source) {
        // The name and the details come from two separate lookups, so the source can vanish in
        // between. That counts as having no device, not as a device error.
        if (source.error() == PA_ERR_NOENTITY) return no_input_device();
        return device_error("no default input config: " + pulse_status(source.error()));
      }
      if (source->monitor_of_sink != PA_INVALID_INDEX) return no_input_device();
      if (!pa_sample_spec_valid(&source->sample_spec)) {
        return device_error("no default input config: " + pulse_status(PA_ERR_INVALID));
      }

      const SampleFormat format = stream_format_for(sample_format_of(source->sample_spec.format));
      auto conversion = sample_conversion(format);
      if (!conversion) return std::unexpected(std::move(conversion.error()));
      auto resampler = Resampler::create(source->sample_spec.rate, source->sample_spec.channels);
      if (!resampler) return device_error("no default input config: " + resampler.error());
      // The state must exist before the stream, which is given a reference to it. `tx` moves in
      // only here; on an earlier failure it is released with the function's parameters.
      capture->state = std::make_unique<CallbackState>(std::move(tx), started_at, std::move(*resampler), *conversion);

      // A later microphone keeps this format (the server converts to it).
      const pa_sample_spec spec{pulse_format(format), source->sample_spec.rate, source->sample_spec.channels};
      capture->stream = std::make_unique<FollowedStream>(connection, FollowRule::DefaultMicrophone, spec, STREAM_NAME,
                                                         FRAGMENT_MS, *capture->state);
      auto running = capture->stream->start(source->name);
      if (!running) {
        const std::string status = pulse_status(running.error().error);
        if (running.error().stage == FollowedStream::Stage::Ready) {
          return device_error("failed to start input stream: " + status);
        }
        return device_error("failed to build input stream: " + status);
      }
      return {};
    }();
  }
  if (!started) return std::unexpected(std::move(started.error()));  // `capture` releases what was made
  // Only the pointer moves, so the references given to the stream still point at the same
  // connection and state.
  return MicStream(std::move(capture));
}

}  // namespace meeting_capture::audio::mic
