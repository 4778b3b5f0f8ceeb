/*
 * Opens the default sink's monitor and turns its sound into chunks. start_system_capture fills a
 * SystemCapture in steps, and the stream then hands each block through Handler to deliver_block,
 * where it is resampled, placed on the time line and sent. Ctx is the state these steps share. It
 * must outlive the connection's loop thread, so stop, failed starts and destruction all tear down
 * through SystemCapture::release.
 */
#include "audio/system.hpp"

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "audio/elapsed.hpp"
#include "audio/followed_stream.hpp"
#include "audio/pulse_connection.hpp"
#include "audio/sample_format.hpp"
#include "audio/system_block.hpp"

namespace meeting_capture::audio::system {

void deliver_block(Ctx& ctx, const void* data, std::size_t bytes) {
  // Tested before the size, so a hole restarts the time line whatever byte count comes with it.
  if (data == nullptr) {
    break_continuity(ctx);
    return;
  }
  if (bytes < sizeof(float)) return;
  // Read before resampling, so the conversion's own duration does not shift the block's time.
  const std::uint64_t timestamp_ms = elapsed_ms(ctx.started_at);
  ctx.resampler.process(float_block(data, bytes, ctx.unaligned), ctx.resampled);
  ctx.timeline.push(timestamp_ms, ctx.resampled, [&](const ChunkBlock& block) { ctx.send(block); });
}

void break_continuity(Ctx& ctx) {
  ctx.timeline.break_continuity([&](const ChunkBlock& block) { ctx.send(block); });
}

namespace {

class Handler final : public StreamHandler {
 public:
  explicit Handler(Ctx& ctx) : ctx_(ctx) {}
  void on_data(const void* data, std::size_t bytes) override { deliver_block(ctx_, data, bytes); }
  void on_break() override { break_continuity(ctx_); }

 private:
  // A reference into SystemCapture::ctx, which is why the handler is freed before it.
  Ctx& ctx_;
};

}  // namespace

// Filled from the top down during a start, so a failed start leaves the later pointers null; a
// stream implies a connection.
struct SystemCapture {
  std::unique_ptr<PulseConnection> connection;
  std::unique_ptr<Ctx> ctx;
  std::unique_ptr<Handler> handler;
  std::unique_ptr<FollowedStream> stream;

  // Stop order: stream disconnected, then the connection (its loop thread ends), and the
  // callback state last because the read callback uses it until then.
  std::expected<void, int> release() {
    // Stays a success when there is no stream, so the destructor's second call after stop() does
    // nothing.
    std::expected<void, int> stopped;
    if (stream) {
      // The lock's scope must close before the connection it refers to is destroyed.
      PulseLock lock(*connection);
      stopped = stream->stop();
    }
    connection.reset();
    stream.reset();
    handler.reset();
    ctx.reset();
    return stopped;
  }
  ~SystemCapture() { release(); }
};

namespace {

std::unexpected<CaptureError> fail(std::string message) {
  return std::unexpected(CaptureError{CaptureError::CoreAudio{std::move(message)}});
}

}  // namespace

SystemCaptureHandle::SystemCaptureHandle(std::unique_ptr<SystemCapture> capture) : capture_(std::move(capture)) {}
// Defaulted here because deleting a SystemCapture needs its full definition, which the header
// lacks.
SystemCaptureHandle::SystemCaptureHandle(SystemCaptureHandle&&) noexcept = default;
SystemCaptureHandle& SystemCaptureHandle::operator=(SystemCaptureHandle&&) noexcept = default;
SystemCaptureHandle::~SystemCaptureHandle() = default;

std::expected<void, CaptureError> SystemCaptureHandle::stop() && {
  // Empties the handle first, so a second stop succeeds, and a failed one still frees everything
  // on return.
  auto capture = std::move(capture_);
  if (!capture) return {};
  if (auto stopped = capture->release(); !stopped) return fail("device stop: " + pulse_status(stopped.error()));
  return {};
}

void SystemCaptureHandle::hold_callbacks_for(std::chrono::milliseconds stall) {
  if (!capture_) return;
  PulseLock lock(*capture_->connection);
  std::this_thread::sleep_for(stall);
}

std::expected<SystemCaptureHandle, CaptureError> start_system_capture(
    ChunkSender tx, std::chrono::steady_clock::time_point started_at) {
  auto connected = PulseConnection::connect("Quillora");
  if (!connected) return fail("no default output device: " + pulse_status(connected.error()));
  auto capture = std::make_unique<SystemCapture>();
  capture->connection = std::move(*connected);
  PulseConnection& connection = *capture->connection;

  // Declared outside the locked block: on failure the lock is gone before `capture` is destroyed,
  // whose release locks again and ends the connection.
  std::expected<void, CaptureError> started;
  {
    PulseLock lock(connection);
    started = [&]() -> std::expected<void, CaptureError> {
      auto sink = connection.sink_info("@DEFAULT_SINK@");
      if (!sink) return fail("no default output device: " + pulse_status(sink.error()));
      if (sink->monitor_source_name.empty()) return fail("output device uid: " + pulse_status(PA_ERR_NOENTITY));
      auto monitor = connection.source_info(sink->monitor_source_name.c_str());
      if (!monitor) return fail("create_process_tap: " + pulse_status(monitor.error()));

      // Float at the monitor's own rate and channels: the server only converts the format. A
      // later output device keeps this format (the server converts to it).
      const pa_sample_spec wanted{PA_SAMPLE_FLOAT32NE, monitor->sample_spec.rate, monitor->sample_spec.channels};
      if (!pa_sample_spec_valid(&wanted)) return fail("create aggregate device: " + pulse_status(PA_ERR_INVALID));
      auto resampler = Resampler::create(wanted.rate, wanted.channels);
      if (!resampler) return fail("tap asbd: " + resampler.error());
      // Until here a failure leaves `tx` in the parameter. Ctx lives on the heap, so the handler's
      // reference stays valid when `capture` moves into the handle.
      capture->ctx.reset(new Ctx{std::move(tx), started_at, std::move(*resampler), {}});
      capture->handler = std::make_unique<Handler>(*capture->ctx);
      capture->stream = std::make_unique<FollowedStream>(connection, FollowRule::DefaultSinkMonitor, wanted,
                                                         STREAM_NAME, FRAGMENT_MS, *capture->handler);
      auto running = capture->stream->start(monitor->name);
      if (!running) {
        const std::string status = pulse_status(running.error().error);
        switch (running.error().stage) {
          case FollowedStream::Stage::Create: return fail("create aggregate device: " + status);
          case FollowedStream::Stage::Connect: return fail("create_io_proc_id: " + status);
          case FollowedStream::Stage::Ready: return fail("device_start: " + status);
        }
      }
      return {};
    }();
  }
  if (!started) return std::unexpected(std::move(started.error()));  // `capture` releases what was made
  return SystemCaptureHandle(std::move(capture));
}

}  // namespace meeting_capture::audio::system
