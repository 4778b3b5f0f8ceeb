#include "huddle/poller.hpp"

#include <chrono>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "huddle/toast.hpp"
#include "huddle_detect/ax.hpp"
#include "huddle_detect/huddle_rule.hpp"
#include "huddle_detect/permissions.hpp"
#include "webview_shell/log.hpp"

namespace {

// The window list's debug form, built only when a record is actually formed.
struct WindowListDebug {
  std::span<const huddle_detect::ax::WindowInfo> windows;
};

}  // namespace

template <>
struct fmt::formatter<WindowListDebug> : fmt::formatter<std::string_view> {
  auto format(const WindowListDebug& list, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(huddle_detect::ax::to_debug_string(list.windows), ctx);
  }
};

namespace app_lib::huddle {
namespace {

using webview_shell::App;
using webview_shell::runtime::Task;
namespace log = webview_shell::log;

constexpr auto kPeriod = std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);

struct SlackWindows {
  std::int32_t pid = 0;
  std::vector<huddle_detect::ax::WindowInfo> windows;
};

// The blocking part of a tick: Slack's process, then its windows.
std::optional<SlackWindows> scan_slack() {
  auto pid = huddle_detect::ax::find_slack_pid();
  if (!pid) return std::nullopt;
  return SlackWindows{*pid, huddle_detect::ax::list_windows(*pid)};
}

void close_toast(const App& app) {
  if (auto toast = app.get_window(std::string(huddle_toast::kLabel))) (void)toast->close();
}

// A holder of the state lock unwound by an exception: the poller ends, alone, with the message on
// standard error; the application goes on without huddle detection.
void end_poller(const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); }

Task<void> poll(App app, std::chrono::steady_clock::duration period) {
  webview_shell::runtime::IntervalTimer timer(webview_shell::runtime::global().executor(), period);
  for (;;) {
    co_await timer.tick();
    auto state = app.state<HuddleState>();
    if (!state) co_return;
    bool enabled = false;
    {
      auto lock = state->lock();
      if (!lock) {
        end_poller(kPoisoned);
        co_return;
      }
      enabled = (*lock)->detection_enabled;
    }
    if (!enabled) continue;
    auto active = co_await read_huddle();
    if (!active) continue;
    if (auto acted = on_poll_tick(app, *active); !acted) {
      end_poller(acted.error());
      co_return;
    }
  }
}

}  // namespace

void spawn_poller(App app) { spawn_poller(std::move(app), kPeriod); }

void spawn_poller(App app, std::chrono::steady_clock::duration period) {
  webview_shell::runtime::global().spawn(poll(std::move(app), period));
}

Task<std::optional<bool>> read_huddle() {
  if (!huddle_detect::permissions::accessibility_trusted()) {
    log::debug(kLogTarget, "huddle poller: accessibility not trusted, skipping tick");
    co_return std::nullopt;
  }
  auto job = scan_slack;
  auto scanned = co_await webview_shell::runtime::global().spawn_blocking(std::move(job));
  if (!scanned || !*scanned) {  // no Slack, or a scan that ended abnormally: no huddle
    log::debug(kLogTarget, "huddle poller: Slack process not found");
    co_return false;
  }
  const SlackWindows& slack = **scanned;
  log::debug(kLogTarget, "huddle poller: slack pid={}, {} window(s): {}", slack.pid, slack.windows.size(),
             WindowListDebug{slack.windows});
  co_return huddle_detect::is_huddle_active(slack.windows);
}

std::expected<void, std::string> on_poll_tick(const App& app, bool active) {
  auto state = app.state<HuddleState>();
  if (!state) return {};
  bool began = false, ended = false;
  {
    auto lock = state->lock();
    if (!lock) return std::unexpected(std::string(kPoisoned));
    HuddleManager& huddle = **lock;
    if (huddle.last_active && !active) {
      huddle.last_active = false;
      ended = true;
    } else if (!huddle.last_active && active && huddle.detection_enabled) {
      // The switch is read again here: a switch-off that came during this tick's scan would
      // otherwise leave a toast open while detection is off.
      huddle.last_active = true;
      began = true;
    }
  }
  if (ended) close_toast(app);
  if (!began) return {};
  (void)huddle_toast::open(app);  // a toast that cannot open is not tried again this huddle
  // A switch-off between the decision above and the new window's registration found no toast to
  // close; the new one goes now.
  bool switched_off = false;
  {
    auto lock = state->lock();
    if (!lock) return std::unexpected(std::string(kPoisoned));
    switched_off = !(*lock)->detection_enabled;
  }
  if (switched_off) close_toast(app);
  return {};
}

webview_shell::Json set_huddle_detection_enabled(bool enabled, const App& app, HuddleState& state) {
  {
    auto lock = state.lock();
    if (!lock) webview_shell::fatal(kPoisoned);
    (*lock)->detection_enabled = enabled;
    (*lock)->last_active = false;
  }
  log::debug(kLogTarget, "huddle poller: detection {}", enabled ? "enabled" : "disabled");
  if (!enabled) close_toast(app);
  return nullptr;
}

}  // namespace app_lib::huddle
