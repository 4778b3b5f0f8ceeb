/*
 * Keeps a connection to the PulseAudio server open on its own loop thread and turns its state into
 * a microphone status. Each attempt ends in settle, on success directly and otherwise through
 * failed, which also schedules the next attempt. Context and timers are touched only on the loop
 * thread or under the loop lock, while status reads atomics and takes no loop lock.
 */
#include "server_access_watch.hpp"

#include <utility>

#include "meeting_capture/permissions.hpp"

namespace meeting_capture {

ServerAccessWatch::ServerAccessWatch(std::optional<std::string> server, std::chrono::milliseconds connect_timeout,
                                     std::chrono::milliseconds retry_delay)
    : server_(std::move(server)),
      connect_timeout_(connect_timeout),
      retry_delay_(retry_delay),
      started_(std::chrono::steady_clock::now()),
      status_(MIC_NOT_DETERMINED) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    settle(MIC_NOT_DETERMINED);
    return;
  }
  api_ = pa_threaded_mainloop_get_api(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    settle(MIC_NOT_DETERMINED);
    return;
  }
  // The loop thread already runs, so its callbacks must be held off while the context and the
  // timer are set up.
  pa_threaded_mainloop_lock(loop_);
  attempt();
  pa_threaded_mainloop_unlock(loop_);
}

ServerAccessWatch::~ServerAccessWatch() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  disarm(attempt_timer_);
  disarm(retry_timer_);
  drop_context();
  pa_threaded_mainloop_unlock(loop_);
  // Stopping waits for the loop thread to end, and that thread needs the lock, so it must be
  // released first.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

std::uint8_t ServerAccessWatch::status() {
  if (!settled_.load(std::memory_order_acquire)) {
    std::unique_lock lock(settled_lock_);
    // The deadline counts from construction, so a late first query waits only for what is left. If
    // it passes, the initial not-determined status is returned.
    settled_changed_.wait_until(lock, started_ + connect_timeout_,
                                [&] { return settled_.load(std::memory_order_acquire); });
  }
  return status_.load(std::memory_order_acquire);
}

void ServerAccessWatch::attempt() {
  drop_context();
  context_ = pa_context_new(api_, "Quillora");
  if (context_ == nullptr) return failed(MIC_NOT_DETERMINED);
  pa_context_set_state_callback(context_, on_state, this);
  arm(attempt_timer_, connect_timeout_, on_attempt_timeout);
  // A connection that fails at once reports it through on_state, or here.
  if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
      retry_timer_ == nullptr) {
    failed(pa_context_errno(context_) == PA_ERR_ACCESS ? MIC_DENIED : MIC_NOT_DETERMINED);
  }
}

void ServerAccessWatch::drop_context() {
  if (context_ == nullptr) return;
  // Disconnecting changes the state, so with the callback still set on_state would count our own
  // teardown as a failure and arm a retry.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void ServerAccessWatch::on_state(pa_context* context, void* self) {
  auto& watch = *static_cast<ServerAccessWatch*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    watch.disarm(watch.attempt_timer_);
    watch.settle(MIC_AUTHORIZED);
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    // The context is dropped by the next attempt, not inside its own callback.
    watch.failed(pa_context_errno(context) == PA_ERR_ACCESS ? MIC_DENIED : MIC_NOT_DETERMINED);
  }
}

void ServerAccessWatch::on_attempt_timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
  auto& watch = *static_cast<ServerAccessWatch*>(self);
  watch.drop_context();  // the server accepted and never answered
  watch.failed(MIC_NOT_DETERMINED);
}

void ServerAccessWatch::on_retry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
  auto& watch = *static_cast<ServerAccessWatch*>(self);
  watch.disarm(watch.retry_timer_);
  watch.attempt();
}

// Also reached when an established connection is lost, so the status then leaves authorized until
// a retry succeeds.
void ServerAccessWatch::failed(std::uint8_t status) {
  disarm(attempt_timer_);
  settle(status);
  arm(retry_timer_, retry_delay_, on_retry);
}

void ServerAccessWatch::settle(std::uint8_t status) {
  // Stored before settled_, so a reader that sees settled_ true also sees this status. Later
  // results only replace the status.
  status_.store(status, std::memory_order_release);
  if (settled_.load(std::memory_order_relaxed)) return;
  {
    // Without the lock the flag could change between a waiter's check and its sleep, and the
    // wake-up would be missed.
    std::lock_guard lock(settled_lock_);
    settled_.store(true, std::memory_order_release);
  }
  settled_changed_.notify_all();
}

void ServerAccessWatch::arm(pa_time_event*& event, std::chrono::milliseconds delay, pa_time_event_cb_t callback) {
  timeval at{};
  pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
  if (event != nullptr) {
    api_->time_restart(event, &at);
  } else {
    event = api_->time_new(api_, &at, callback, this);
  }
}

void ServerAccessWatch::disarm(pa_time_event*& event) {
  if (event == nullptr) return;
  api_->time_free(event);
  event = nullptr;
}

}  // namespace meeting_capture
