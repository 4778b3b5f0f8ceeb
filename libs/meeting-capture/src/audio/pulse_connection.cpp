/*
 * Runs a PulseAudio context on a threaded main loop and makes its asynchronous calls look
 * synchronous. Callers hold the loop lock, issue a request and sleep in wait(), which gives up the
 * lock until a callback on the loop thread stores a result and signals. After the first successful
 * connect, on_state also watches for a lost server and starts a timer, whose callback replaces the
 * context and tries again. The timer, the delay and the context pointer are shared between threads
 * and guarded by that same lock.
 */
#include "audio/pulse_connection.hpp"

#include <algorithm>

#include <pulse/rtclock.h>

namespace meeting_capture::audio {

std::string pulse_status(int error) {
  const char* text = pa_strerror(error);
  return "error " + std::to_string(error) + " (" + (text != nullptr ? text : "unknown") + ")";
}

namespace {

// Wakes wait_ready and disconnect, which then read the stream's state themselves.
void on_stream_state(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

template <class Info>
struct Lookup {
  pa_threaded_mainloop* loop = nullptr;
  // Starts as "no such entity", so a reply that ends without an entry yields that error.
  std::expected<Info, int> result = std::unexpected(PA_ERR_NOENTITY);
};

}  // namespace

std::expected<std::unique_ptr<PulseConnection>, int> PulseConnection::connect(const char* client_name) {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (loop == nullptr) return std::unexpected(PA_ERR_INTERNAL);
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), client_name);
  if (context == nullptr) {
    pa_threaded_mainloop_free(loop);
    return std::unexpected(PA_ERR_INTERNAL);
  }
  // From here on an early return frees the loop and the context through the destructor; before
  // this they had to be freed by hand.
  std::unique_ptr<PulseConnection> connection(new PulseConnection(loop, context, client_name));
  // Set before the loop starts, so no state change is missed and no lock is needed yet.
  pa_context_set_state_callback(context, on_state, connection.get());
  if (pa_threaded_mainloop_start(loop) < 0) return std::unexpected(PA_ERR_INTERNAL);

  // Declared after `connection`, so on an early return the lock is released before the destructor
  // runs.
  PulseLock lock(*connection);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(connection->last_error());
  }
  // The context passes through several states on its way to ready, and each change wakes the wait,
  // so the state is read again every time.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(connection->last_error());
    connection->wait();
  }
  // Until this is set, on_state schedules no retry: a failed first attempt goes back to the caller
  // instead.
  connection->established_ = true;
  return connection;
}

PulseConnection::~PulseConnection() {
  lock();
  closing_ = true;
  if (retry_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
  retry_ = nullptr;
  // Without its callback, the disconnect below cannot call back into an object that is being
  // destroyed.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  // The loop thread needs the lock to finish, so stopping it while holding the lock would never
  // return.
  unlock();
  pa_threaded_mainloop_stop(loop_);
  // The thread is gone, so no lock is needed. The context goes before the loop it was built on.
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

void PulseConnection::on_state(pa_context* context, void* user) {
  auto& self = *static_cast<PulseConnection*>(user);
  if (context == self.context_ && self.established_ && !self.closing_) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      // The next loss starts again from the shortest wait.
      self.retry_delay_ = FIRST_RETRY_USEC;
      if (self.listener_ != nullptr) self.listener_->on_server_back();
    } else if (!PA_CONTEXT_IS_GOOD(state) && self.retry_ == nullptr) {
      // The server went away, or an attempt to reach one failed: try again later.
      self.schedule_retry();
    }
  }
  // Signalled for every change, since connect() and pending lookups may be waiting on it.
  self.signal();
}

// Successive failures wait 100, 200, 400, 800, 1600 and then 2000 ms each time. Callers make sure
// no timer is pending, because retry_ holds only one.
void PulseConnection::schedule_retry() {
  retry_ = pa_context_rttime_new(context_, pa_rtclock_now() + retry_delay_, on_retry, this);
  retry_delay_ = std::min(retry_delay_ * 2, LONGEST_RETRY_USEC);
}

void PulseConnection::on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* user) {
  auto& self = *static_cast<PulseConnection*>(user);
  api->time_free(event);
  // Cleared before retry(), which may schedule a new timer and must not see the freed one.
  self.retry_ = nullptr;
  if (!self.closing_) self.retry();
}

void PulseConnection::retry() {
  // A context that failed cannot be connected again. The new one is created first, so context_
  // stays valid if that fails.
  pa_context* next = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name_.c_str());
  if (next == nullptr) {
    schedule_retry();
    return;
  }
  // The old context is done with; streams made on it keep it alive until they are released.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = next;
  pa_context_set_state_callback(context_, on_state, this);
  // A refused attempt fails at once or through the state callback; either way it is tried again.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && retry_ == nullptr) {
    schedule_retry();
  }
}

// Returns false when the request could not be issued. True means only that the operation ended,
// possibly cancelled, so callers judge the outcome by what their callback stored. It must not run
// on the loop thread, which would then wait for itself.
bool PulseConnection::await(pa_operation* operation) {
  if (operation == nullptr) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
  pa_operation_unref(operation);
  return true;
}

std::expected<SinkInfo, int> PulseConnection::sink_info(const char* name) {
  // `lookup` can live on the stack because await returns only once the operation is no longer
  // running.
  Lookup<SinkInfo> lookup{loop_};
  auto on_info = [](pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto& l = *static_cast<Lookup<SinkInfo>*>(user);
    // A negative eol is an error, zero carries an entry, and a positive one ends the list. Only
    // the last call, with eol nonzero, wakes the waiter.
    if (eol < 0) {
      l.result = std::unexpected(pa_context_errno(context));
    } else if (eol == 0 && info != nullptr) {
      // The strings are copied because `info` is valid only during the callback.
      l.result = SinkInfo{info->index, info->name ? info->name : "",
                          info->monitor_source_name ? info->monitor_source_name : ""};
    }
    if (eol != 0) pa_threaded_mainloop_signal(l.loop, 0);
  };
  if (!await(pa_context_get_sink_info_by_name(context_, name, on_info, &lookup))) {
    return std::unexpected(last_error());
  }
  return lookup.result;
}

// Follows the same callback protocol as sink_info, and also keeps the sample specification and the
// index of the monitored sink.
std::expected<SourceInfo, int> PulseConnection::source_info(const char* name) {
  Lookup<SourceInfo> lookup{loop_};
  auto on_info = [](pa_context* context, const pa_source_info* info, int eol, void* user) {
    auto& l = *static_cast<Lookup<SourceInfo>*>(user);
    if (eol < 0) {
      l.result = std::unexpected(pa_context_errno(context));
    } else if (eol == 0 && info != nullptr) {
      l.result = SourceInfo{info->index, info->name ? info->name : "", info->sample_spec, info->monitor_of_sink};
    }
    if (eol != 0) pa_threaded_mainloop_signal(l.loop, 0);
  };
  if (!await(pa_context_get_source_info_by_name(context_, name, on_info, &lookup))) {
    return std::unexpected(last_error());
  }
  return lookup.result;
}

std::expected<std::string, int> PulseConnection::default_source_name() {
  struct State {
    pa_threaded_mainloop* loop;
    std::string name;
    // Tells a server without a default source, which gives an empty name, from a request that
    // ended without a reply.
    bool answered = false;
  } state{loop_, {}};
  auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
    auto& s = *static_cast<State*>(user);
    if (info != nullptr && info->default_source_name != nullptr) s.name = info->default_source_name;
    s.answered = true;
    pa_threaded_mainloop_signal(s.loop, 0);
  };
  if (!await(pa_context_get_server_info(context_, on_info, &state)) || !state.answered) {
    return std::unexpected(last_error());
  }
  return state.name;
}

void PulseConnection::watch_state(pa_stream* stream) { pa_stream_set_state_callback(stream, on_stream_state, loop_); }

std::expected<void, int> PulseConnection::wait_ready(pa_stream* stream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(last_error());
    wait();
  }
}

std::expected<void, int> PulseConnection::disconnect(pa_stream* stream) {
  std::expected<void, int> result;
  // The error is saved now, before waiting, because the context's last error can change meanwhile.
  if (pa_stream_disconnect(stream) < 0) result = std::unexpected(last_error());
  // A stream that already failed (server gone) never reaches TERMINATED: stop waiting then.
  while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) wait();
  // Cleared only after the wait, because the state callback is what wakes it.
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  return result;
}

pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, std::uint32_t fragment_ms) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // Only this size is chosen; -1 leaves the other fields to the server. For 10 ms of stereo 32-bit
  // float at 48000 Hz it is 480 frames of 8 bytes, or 3840 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t{fragment_ms} * 1000, &spec));
  return attr;
}

}  // namespace meeting_capture::audio
