// The microphone permission behind meeting_capture/permissions.hpp: the platform's facility as an
// interface, and its Linux form over the audio server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "meeting_capture/permissions.hpp"

namespace meeting_capture {

// The platform's permission facility.
class MicrophonePermissionPlatform {
 public:
  virtual ~MicrophonePermissionPlatform() = default;
  // The current status; none when the query itself failed.
  virtual std::optional<std::uint8_t> authorization_status() = 0;
  // Opens the system's prompt. `on_answer` is called at most once, on any thread, with the
  // user's answer; it may also be dropped without being called. False when the prompt could not
  // be opened at all.
  virtual bool request_access(std::function<void(bool)> on_answer) = 0;
};

class ServerAccessWatch;

// Linux: there is no per-application microphone prompt. Authorized while the audio server accepts
// our connection, denied when it refuses access, not determined when no server answers (within
// `connect_timeout` for one attempt). One connection kept open from construction on holds the
// answer current (a server that goes away or comes back is noticed within about `retry_delay`),
// so a query answers from memory; only a query before the first attempt has settled waits for
// it, at most until `connect_timeout` after construction. The prompt answers at once whether the
// status is authorized.
class PulseMicrophonePermission final : public MicrophonePermissionPlatform {
 public:
  // `server`: the audio server address; none means the usual lookup (PULSE_SERVER, …).
  explicit PulseMicrophonePermission(std::optional<std::string> server = std::nullopt,
                                     std::chrono::milliseconds connect_timeout = std::chrono::seconds(2),
                                     std::chrono::milliseconds retry_delay = std::chrono::seconds(1));
  ~PulseMicrophonePermission() override;
  std::optional<std::uint8_t> authorization_status() override;
  bool request_access(std::function<void(bool)> on_answer) override;

 private:
  std::unique_ptr<ServerAccessWatch> watch_;
};

// The status of the platform (a failed query reads as not determined).
std::uint8_t microphone_status(MicrophonePermissionPlatform& platform);
// True when the microphone may be used; asks the user only while the status is not determined,
// and then waits for the answer without a time limit.
bool request_microphone_access(MicrophonePermissionPlatform& platform);

}  // namespace meeting_capture
