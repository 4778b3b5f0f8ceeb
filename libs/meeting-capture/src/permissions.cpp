#include "meeting_capture/permissions.hpp"

#include <memory>
#include <utility>

#include <pulse/pulseaudio.h>

#include "meeting_capture/channel.hpp"

namespace meeting_capture {

namespace {

struct Probe {
  bool timed_out = false;
};

// One bounded connection attempt on a private, single-threaded loop.
std::uint8_t probe_server(const char* server, std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return MIC_NOT_DETERMINED;
  pa_mainloop_api* api = pa_mainloop_get_api(loop);
  pa_context* context = pa_context_new(api, "Quillora");
  std::uint8_t status = MIC_NOT_DETERMINED;
  if (context != nullptr) {
    Probe probe;
    timeval deadline{};
    pa_timeval_add(pa_gettimeofday(&deadline), static_cast<pa_usec_t>(timeout.count()) * 1000);
    pa_time_event* timer = api->time_new(
        api, &deadline, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          static_cast<Probe*>(user)->timed_out = true;
        },
        &probe);
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
          status = MIC_AUTHORIZED;
          break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
          if (pa_context_errno(context) == PA_ERR_ACCESS) status = MIC_DENIED;
          break;
        }
        if (probe.timed_out || pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
      }
    } else if (pa_context_errno(context) == PA_ERR_ACCESS) {
      status = MIC_DENIED;
    }
    if (timer != nullptr) api->time_free(timer);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return status;
}

}  // namespace

PulseMicrophonePermission::PulseMicrophonePermission(std::optional<std::string> server,
                                                     std::chrono::milliseconds connect_timeout)
    : server_(std::move(server)), connect_timeout_(connect_timeout) {}

std::optional<std::uint8_t> PulseMicrophonePermission::authorization_status() {
  return probe_server(server_ ? server_->c_str() : nullptr, connect_timeout_);
}

bool PulseMicrophonePermission::request_access(std::function<void(bool)> on_answer) {
  on_answer(authorization_status() == MIC_AUTHORIZED);
  return true;
}

std::uint8_t microphone_status(MicrophonePermissionPlatform& platform) {
  return platform.authorization_status().value_or(MIC_NOT_DETERMINED);
}

bool request_microphone_access(MicrophonePermissionPlatform& platform) {
  const std::uint8_t status = microphone_status(platform);
  if (status == MIC_RESTRICTED || status == MIC_DENIED) return false;
  if (status >= MIC_AUTHORIZED) return true;

  auto [tx, rx] = make_channel<bool>();
  auto sender = std::make_shared<Sender<bool>>(std::move(tx));
  auto handler = [sender](bool granted) { sender->send(granted); };
  sender.reset();  // the handler alone keeps the sending end
  if (!platform.request_access(std::move(handler))) return false;
  return rx.recv().value_or(false);
}

std::uint8_t microphone_status() {
  PulseMicrophonePermission platform;
  return microphone_status(platform);
}

bool request_microphone_access() {
  PulseMicrophonePermission platform;
  return request_microphone_access(platform);
}

}  // namespace meeting_capture
