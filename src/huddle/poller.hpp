#pragma once
// Huddle detection on the application side: the huddle state, the poller that reads Slack's
// windows every 2.5 s and opens or closes the toast when a huddle begins or ends, and the
// detection switch the page uses. Debug records go to the logging target "app_lib::huddle".
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "webview_shell/app.hpp"
#include "webview_shell/guarded.hpp"
#include "webview_shell/json.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib::huddle {

inline constexpr const char* kLogTarget = "app_lib::huddle";
inline constexpr const char* kPoisoned = "huddle state mutex poisoned";

struct HuddleManager {
  bool last_active = false;       // the huddle state the poller last acted on
  bool detection_enabled = true;  // the switch; on at every start, never stored
};
using HuddleState = webview_shell::Guarded<HuddleManager>;

// Starts the poller as a detached task on the task runtime and returns at once. It runs for the
// rest of the process; a poisoned state lock ends it alone.
void spawn_poller(webview_shell::App app);
// The same with another period between ticks; the first tick is due at once all the same.
void spawn_poller(webview_shell::App app, std::chrono::steady_clock::duration period);

// One tick's reading after the switch check: the trust check, then the scan on the blocking pool
// and the huddle rule. No value when trust is missing (the tick is skipped); false when no Slack
// runs or the scan failed.
webview_shell::runtime::Task<std::optional<bool>> read_huddle();

// Acts on one tick's answer: opens the toast when a huddle begins (while detection is still
// switched on), closes it when it ends. Fails only on a poisoned state lock, with kPoisoned.
std::expected<void, std::string> on_poll_tick(const webview_shell::App& app, bool active);

// The detection switch: sets it, forgets the huddle acted on and, when switched off, closes the
// toast. Answers null. A poisoned state lock ends the process.
webview_shell::Json set_huddle_detection_enabled(bool enabled, const webview_shell::App& app, HuddleState& state);

}  // namespace app_lib::huddle
