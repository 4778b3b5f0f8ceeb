// A client connection to the PulseAudio server on its own threaded main loop, with the few
// lookups and stream steps both audio sources need. Stream callbacks run on the loop's thread
// with the loop lock held; every method below except connect and the destructor expects the
// caller to hold that lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

namespace meeting_capture::audio {

// An audio server error number and its text, e.g. "error 6 (Connection refused)".
std::string pulse_status(int error);

struct SinkInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string monitor_source_name;
};

struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  pa_sample_spec sample_spec{};
  std::uint32_t monitor_of_sink = PA_INVALID_INDEX;
};

class PulseConnection {
 public:
  // Connects without spawning a server; the error is the server's error number.
  static std::expected<std::unique_ptr<PulseConnection>, int> connect(const char* client_name);
  // Disconnects, ends the loop thread and frees both. Must not be called with the lock held.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // Waits for the next signal from the loop thread (state changes, finished lookups).
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  pa_context* context() { return context_; }
  int last_error() { return pa_context_errno(context_); }

  std::expected<SinkInfo, int> sink_info(const char* name);
  std::expected<SourceInfo, int> source_info(const char* name);
  // The server's default source name; empty when it has none.
  std::expected<std::string, int> default_source_name();

  // Makes the stream's state changes wake wait(). Streams that need their own state callback
  // must call signal() from it instead.
  void watch_state(pa_stream* stream);
  // Waits until the stream is ready; the error when it failed instead.
  std::expected<void, int> wait_ready(pa_stream* stream);
  // Disconnects the stream and waits until it has ended; the error when the disconnect failed.
  // Nothing is delivered to the stream's callbacks afterwards.
  std::expected<void, int> disconnect(pa_stream* stream);

 private:
  PulseConnection(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {}
  bool await(pa_operation* operation);

  pa_threaded_mainloop* loop_;
  pa_context* context_;
};

// Locks the connection's loop for one scope.
class PulseLock {
 public:
  explicit PulseLock(PulseConnection& connection) : connection_(connection) { connection_.lock(); }
  ~PulseLock() { connection_.unlock(); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseConnection& connection_;
};

// Buffer attributes for a record stream delivering about `fragment_ms` per block. Without them
// the server hands out blocks of about two seconds.
pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, std::uint32_t fragment_ms);

}  // namespace meeting_capture::audio
