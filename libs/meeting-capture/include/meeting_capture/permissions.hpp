// The system's microphone permission for this application: its status and, while undecided,
// the user's answer to the system's prompt.
#pragma once

#include <cstdint>

namespace meeting_capture {

// Authorization status values.
inline constexpr std::uint8_t MIC_NOT_DETERMINED = 0;
inline constexpr std::uint8_t MIC_RESTRICTED = 1;
inline constexpr std::uint8_t MIC_DENIED = 2;
inline constexpr std::uint8_t MIC_AUTHORIZED = 3;

// The current status; never prompts. On Linux: authorized while the audio server accepts this
// application, denied when it refuses access, not determined when no server answers, kept
// current by one connection for the whole run, made by the first call.
std::uint8_t microphone_status();
// True when the microphone may be used; asks the user only while the status is not determined,
// and then waits for the answer without a time limit.
bool request_microphone_access();

}  // namespace meeting_capture
