// The audio server's answer to our connection, kept current from one long-lived connection, so
// the microphone status is read from memory instead of a new connection per question.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <pulse/pulseaudio.h>

namespace meeting_capture {

class ServerAccessWatch {
 public:
  // Starts connecting at once, on a loop thread of its own. An attempt that has not settled after
  // `connect_timeout` is given up (a server that accepts and never answers); after a failed or lost
  // connection the next attempt follows after `retry_delay`.
  ServerAccessWatch(std::optional<std::string> server, std::chrono::milliseconds connect_timeout,
                    std::chrono::milliseconds retry_delay);
  ~ServerAccessWatch();
  ServerAccessWatch(const ServerAccessWatch&) = delete;
  ServerAccessWatch& operator=(const ServerAccessWatch&) = delete;

  // Authorized while connected, denied when the server refused access, not determined when no
  // server answers. Until the first attempt has settled, waits for it, at most until
  // `connect_timeout` after the start; afterwards answers from memory.
  std::uint8_t status();

 private:
  static void on_state(pa_context* context, void* self);
  static void on_attempt_timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);
  static void on_retry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);

  // These run on the loop thread, or with the loop locked.
  void attempt();
  void drop_context();
  void failed(std::uint8_t status);
  void settle(std::uint8_t status);
  void arm(pa_time_event*& event, std::chrono::milliseconds delay, pa_time_event_cb_t callback);
  void disarm(pa_time_event*& event);

  const std::optional<std::string> server_;
  const std::chrono::milliseconds connect_timeout_;
  const std::chrono::milliseconds retry_delay_;
  const std::chrono::steady_clock::time_point started_;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  // Under the loop lock:
  pa_context* context_ = nullptr;
  pa_time_event* attempt_timer_ = nullptr;
  pa_time_event* retry_timer_ = nullptr;

  std::atomic<std::uint8_t> status_;
  std::atomic<bool> settled_{false};
  std::mutex settled_lock_;  // only for waking the first query
  std::condition_variable settled_changed_;
};

}  // namespace meeting_capture
