#include "meeting_capture/audio/mic.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "audio/chunk_timeline.hpp"
#include "audio/elapsed.hpp"
#include "audio/pulse_connection.hpp"
#include "meeting_capture/resample.hpp"

namespace meeting_capture::audio::mic {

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

SampleFormat stream_format_for(SampleFormat native) {
  return native == SampleFormat::I16 ? SampleFormat::I16 : SampleFormat::F32;
}

namespace {

struct CallbackState {
  PulseConnection* connection = nullptr;
  ChunkSender tx;
  std::chrono::steady_clock::time_point started_at;
  Resampler resampler;
  SampleConversion conversion;
  std::vector<float> converted;  // reused from block to block
  bool running = false;          // set once the stream is ready; failures before are start errors
  ChunkTimeline timeline{AudioChannel::Me};
};

void report_stream_error(const char* text) { std::fprintf(stderr, "[mic] stream error: %s\n", text); }

void deliver(CallbackState& state, const void* data, std::size_t bytes) {
  state.converted.clear();
  state.conversion.convert(data, bytes, state.converted);
  const std::uint64_t timestamp_ms = elapsed_ms(state.started_at);
  std::vector<float> samples = state.resampler.process(state.converted);
  if (samples.empty()) return;
  if (auto chunk = state.timeline.push(timestamp_ms, std::move(samples))) state.tx.send(std::move(*chunk));
}

void on_read(pa_stream* stream, std::size_t, void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      report_stream_error(pa_strerror(state.connection->last_error()));
      return;
    }
    if (bytes == 0) return;
    if (data != nullptr) {
      deliver(state, data, bytes);
    } else {
      state.timeline.break_continuity();  // a hole: audio was lost here
    }
    pa_stream_drop(stream);
  }
}

void on_state(pa_stream* stream, void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  if (state.running && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    report_stream_error(pa_strerror(state.connection->last_error()));
  }
  state.connection->signal();
}

pa_sample_format_t pulse_format(SampleFormat format) {
  return format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

std::unexpected<CaptureError> device_error(std::string message) {
  return std::unexpected(CaptureError{CaptureError::AudioDevice{std::move(message)}});
}

std::unexpected<CaptureError> no_input_device() {
  return std::unexpected(CaptureError{CaptureError::NoInputDevice{}});
}

}  // namespace

struct MicCapture {
  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  std::unique_ptr<CallbackState> state;

  ~MicCapture() {
    if (stream != nullptr) {
      PulseLock lock(*connection);
      (void)connection->disconnect(stream);
      pa_stream_unref(stream);
    }
    connection.reset();
    state.reset();
  }
};

MicStream::MicStream(std::unique_ptr<MicCapture> capture) : capture_(std::move(capture)) {}
MicStream::MicStream(MicStream&&) noexcept = default;
MicStream& MicStream::operator=(MicStream&&) noexcept = default;
MicStream::~MicStream() = default;

std::expected<MicStream, CaptureError> start_mic_capture(ChunkSender tx,
                                                         std::chrono::steady_clock::time_point started_at) {
  auto connected = PulseConnection::connect("Quillora");
  if (!connected) return no_input_device();  // no audio server: no device either
  auto capture = std::make_unique<MicCapture>();
  capture->connection = std::move(*connected);
  PulseConnection& connection = *capture->connection;

  std::expected<void, CaptureError> started;
  {
    PulseLock lock(connection);
    started = [&]() -> std::expected<void, CaptureError> {
      auto name = connection.default_source_name();
      if (!name || name->empty()) return no_input_device();
      auto source = connection.source_info(name->c_str());
      if (!source) {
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
      capture->state.reset(new CallbackState{&connection, std::move(tx), started_at, std::move(*resampler),
                                             *conversion, {}, false});

      const pa_sample_spec spec{pulse_format(format), source->sample_spec.rate, source->sample_spec.channels};
      capture->stream = pa_stream_new(connection.context(), STREAM_NAME, &spec, nullptr);
      if (capture->stream == nullptr) {
        return device_error("failed to build input stream: " + pulse_status(connection.last_error()));
      }
      pa_stream_set_read_callback(capture->stream, on_read, capture->state.get());
      pa_stream_set_state_callback(capture->stream, on_state, capture->state.get());
      const pa_buffer_attr attr = record_buffer_attr(spec, FRAGMENT_MS);
      if (pa_stream_connect_record(capture->stream, source->name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        return device_error("failed to build input stream: " + pulse_status(connection.last_error()));
      }
      if (auto ready = connection.wait_ready(capture->stream); !ready) {
        return device_error("failed to start input stream: " + pulse_status(ready.error()));
      }
      capture->state->running = true;
      return {};
    }();
  }
  if (!started) return std::unexpected(std::move(started.error()));  // `capture` releases what was made
  return MicStream(std::move(capture));
}

}  // namespace meeting_capture::audio::mic
