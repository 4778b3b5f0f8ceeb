/*
 * Answers microphone permission questions through a platform interface: the functions without
 * arguments pass one process-wide Pulse platform to the overloads that take one. A status query
 * reads the watch's answer; an access request starts from that status and turns the platform's
 * callback into a blocking wait.
 */
#include "microphone_permission.hpp"

#include <memory>
#include <utility>

#include "channel.hpp"
#include "server_access_watch.hpp"

namespace meeting_capture {

PulseMicrophonePermission::PulseMicrophonePermission(std::optional<std::string> server,
                                                     std::chrono::milliseconds connect_timeout,
                                                     std::chrono::milliseconds retry_delay)
    : watch_(std::make_unique<ServerAccessWatch>(std::move(server), connect_timeout, retry_delay)) {}

PulseMicrophonePermission::~PulseMicrophonePermission() = default;

std::optional<std::uint8_t> PulseMicrophonePermission::authorization_status() { return watch_->status(); }

bool PulseMicrophonePermission::request_access(std::function<void(bool)> on_answer) {
  // An empty status compares unequal to MIC_AUTHORIZED, so a failed query answers false.
  on_answer(authorization_status() == MIC_AUTHORIZED);
  return true;
}

std::uint8_t microphone_status(MicrophonePermissionPlatform& platform) {
  return platform.authorization_status().value_or(MIC_NOT_DETERMINED);
}

bool request_microphone_access(MicrophonePermissionPlatform& platform) {
  const std::uint8_t status = microphone_status(platform);
  if (status == MIC_RESTRICTED || status == MIC_DENIED) return false;
  // Codes above MIC_AUTHORIZED also count as granted; whatever is left goes to the prompt.
  if (status >= MIC_AUTHORIZED) return true;

  auto [tx, rx] = make_channel<bool>();
  // std::function needs a copyable handler, so its copies share one sending end.
  auto sender = std::make_shared<Sender<bool>>(std::move(tx));
  auto handler = [sender](bool granted) { sender->send(granted); };
  sender.reset();  // the handler alone keeps the sending end
  if (!platform.request_access(std::move(handler))) return false;
  // A handler dropped unanswered closes the channel, which ends the wait with false.
  return rx.recv().value_or(false);
}

namespace {

PulseMicrophonePermission& system_platform() {
  // Never destroyed: the connection's loop thread may still be wanted while the process exits.
  static auto* platform = new PulseMicrophonePermission();
  return *platform;
}

}  // namespace

std::uint8_t microphone_status() { return microphone_status(system_platform()); }

bool request_microphone_access() { return request_microphone_access(system_platform()); }

}  // namespace meeting_capture
