// A client connection to the PulseAudio server on its own threaded main loop, with the few
// lookups and stream steps both audio sources need. Stream callbacks run on the loop's thread
// with the loop lock held; every method below except connect and the destructor expects the
// caller to hold that lock.
//
// The connection outlives its server: when the server goes away (killed, crashed, PipeWire
// restarted after an update or a suspend) it connects again, with a bounded back-off, until a
// server answers on the same address, and then tells its listener. The context changes then:
// streams and subscriptions of the old one are gone.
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

// Told on the loop thread, with the loop lock held.
class ServerListener {
 public:
  virtual ~ServerListener() = default;
  // A server answers again after the previous one went away: context() is a new, ready one.
  virtual void on_server_back() = 0;
};

class PulseConnection {
 public:
  // Waits between attempts to reach a server that went away: doubling from the first to the
  // longest.
  static constexpr pa_usec_t FIRST_RETRY_USEC = 100 * PA_USEC_PER_MSEC;
  static constexpr pa_usec_t LONGEST_RETRY_USEC = 2 * PA_USEC_PER_SEC;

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
  // Whether a server answers now (false from its loss until a new one is connected).
  bool server_up() { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  // Who hears that a server is back; null for nobody.
  void set_listener(ServerListener* listener) { listener_ = listener; }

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
  PulseConnection(pa_threaded_mainloop* loop, pa_context* context, std::string client_name)
      : loop_(loop), context_(context), client_name_(std::move(client_name)) {}
  bool await(pa_operation* operation);
  static void on_state(pa_context* context, void* user);
  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* user);
  // Tries a new context after the current delay, and doubles the delay.
  void schedule_retry();
  void retry();

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  std::string client_name_;
  bool established_ = false;  // the first connection is made: losses are retried from then on
  bool closing_ = false;      // the destructor runs: nothing is retried
  pa_time_event* retry_ = nullptr;
  pa_usec_t retry_delay_ = FIRST_RETRY_USEC;
  ServerListener* listener_ = nullptr;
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
