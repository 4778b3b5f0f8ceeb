#include "meeting_capture/audio/system.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "audio/elapsed.hpp"
#include "audio/pulse_connection.hpp"
#include "audio/system_block.hpp"

namespace meeting_capture::audio::system {

void deliver_block(Ctx& ctx, const void* data, std::size_t bytes) {
  if (data == nullptr) {
    ctx.timeline.break_continuity();
    return;
  }
  if (bytes < sizeof(float)) return;
  const std::uint64_t timestamp_ms = elapsed_ms(ctx.started_at);
  const std::size_t count = bytes / sizeof(float);
  std::span<const float> samples;
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
    samples = {static_cast<const float*>(data), count};
  } else {
    ctx.unaligned.resize(count);
    std::memcpy(ctx.unaligned.data(), data, count * sizeof(float));
    samples = ctx.unaligned;
  }
  std::vector<float> converted = ctx.resampler.process(samples);
  if (converted.empty()) return;
  if (auto chunk = ctx.timeline.push(timestamp_ms, std::move(converted))) ctx.tx.send(std::move(*chunk));
}

struct SystemCapture {
  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  std::unique_ptr<Ctx> ctx;

  // Stop order: stream disconnected and freed, then the connection (its loop thread ends), and
  // the callback state last because the read callback uses it until then.
  std::expected<void, int> release() {
    std::expected<void, int> stopped;
    if (stream != nullptr) {
      PulseLock lock(*connection);
      stopped = connection->disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    connection.reset();
    ctx.reset();
    return stopped;
  }
  ~SystemCapture() { release(); }
};

namespace {

std::unexpected<CaptureError> fail(std::string message) {
  return std::unexpected(CaptureError{CaptureError::CoreAudio{std::move(message)}});
}

void on_read(pa_stream* stream, std::size_t, void* user) {
  auto& ctx = *static_cast<Ctx*>(user);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    deliver_block(ctx, data, bytes);
    pa_stream_drop(stream);
  }
}

}  // namespace

SystemCaptureHandle::SystemCaptureHandle(std::unique_ptr<SystemCapture> capture) : capture_(std::move(capture)) {}
SystemCaptureHandle::SystemCaptureHandle(SystemCaptureHandle&&) noexcept = default;
SystemCaptureHandle& SystemCaptureHandle::operator=(SystemCaptureHandle&&) noexcept = default;
SystemCaptureHandle::~SystemCaptureHandle() = default;

std::expected<void, CaptureError> SystemCaptureHandle::stop() && {
  auto capture = std::move(capture_);
  if (!capture) return {};
  if (auto stopped = capture->release(); !stopped) return fail("device stop: " + pulse_status(stopped.error()));
  return {};
}

std::expected<SystemCaptureHandle, CaptureError> start_system_capture(
    ChunkSender tx, std::chrono::steady_clock::time_point started_at) {
  auto connected = PulseConnection::connect("Quillora");
  if (!connected) return fail("no default output device: " + pulse_status(connected.error()));
  auto capture = std::make_unique<SystemCapture>();
  capture->connection = std::move(*connected);
  PulseConnection& connection = *capture->connection;

  std::expected<void, CaptureError> started;
  {
    PulseLock lock(connection);
    started = [&]() -> std::expected<void, CaptureError> {
      auto sink = connection.sink_info("@DEFAULT_SINK@");
      if (!sink) return fail("no default output device: " + pulse_status(sink.error()));
      if (sink->monitor_source_name.empty()) return fail("output device uid: " + pulse_status(PA_ERR_NOENTITY));
      auto monitor = connection.source_info(sink->monitor_source_name.c_str());
      if (!monitor) return fail("create_process_tap: " + pulse_status(monitor.error()));

      // Float at the monitor's own rate and channels: the server only converts the format.
      const pa_sample_spec wanted{PA_SAMPLE_FLOAT32NE, monitor->sample_spec.rate, monitor->sample_spec.channels};
      capture->stream = pa_stream_new(connection.context(), STREAM_NAME, &wanted, nullptr);
      if (capture->stream == nullptr) return fail("create aggregate device: " + pulse_status(connection.last_error()));

      const pa_sample_spec* spec = pa_stream_get_sample_spec(capture->stream);
      if (spec == nullptr) return fail("tap asbd: " + pulse_status(connection.last_error()));
      if (spec->format != PA_SAMPLE_FLOAT32NE) return fail("process tap did not report Float32 format");
      auto resampler = Resampler::create(spec->rate, spec->channels);
      if (!resampler) return fail("tap asbd: " + resampler.error());
      capture->ctx.reset(new Ctx{std::move(tx), started_at, std::move(*resampler), {}});

      pa_stream_set_read_callback(capture->stream, on_read, capture->ctx.get());
      connection.watch_state(capture->stream);
      const pa_buffer_attr attr = record_buffer_attr(*spec, FRAGMENT_MS);
      if (pa_stream_connect_record(capture->stream, monitor->name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        const int error = connection.last_error();
        capture->ctx.reset();
        pa_stream_unref(capture->stream);
        capture->stream = nullptr;
        return fail("create_io_proc_id: " + pulse_status(error));
      }
      if (auto ready = connection.wait_ready(capture->stream); !ready) {
        (void)connection.disconnect(capture->stream);
        pa_stream_unref(capture->stream);
        capture->stream = nullptr;
        capture->ctx.reset();
        return fail("device_start: " + pulse_status(ready.error()));
      }
      return {};
    }();
    if (!started && capture->stream != nullptr) {
      pa_stream_unref(capture->stream);
      capture->stream = nullptr;
    }
  }
  if (!started) return std::unexpected(std::move(started.error()));  // the connection goes with `capture`
  return SystemCaptureHandle(std::move(capture));
}

}  // namespace meeting_capture::audio::system
