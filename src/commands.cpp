/*
 * Looks up a call from the page by name in a fixed table, runs the matching handler and sends its
 * result back through the call's responder. Handlers share one result type, a JSON value or an
 * error text, so both kinds of row end in the same `answer` step. Most handlers fetch a managed
 * state from the app first and turn a missing one into an error answer instead of going on. Quick
 * queries and switches run inside `command_table` itself, while the handlers that wait for capture
 * or permission work are coroutines that take the call with them.
 */
#include "commands.hpp"

#include <functional>
#include <string_view>

#include "capture/engine_events.hpp"
#include "capture/permission_requests.hpp"
#include "capture/permission_state.hpp"
#include "capture/start.hpp"
#include "error_report.hpp"
#include "huddle/poller.hpp"
#include "huddle_detect/permissions.hpp"
#include "meeting_capture/permissions.hpp"
#include "scratchpad/scratchpad.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib {
namespace {

using webview_shell::Invoke;
using Answer = std::expected<webview_shell::Json, std::string>;

using webview_shell::runtime::Task;

// A row runs either at once on the main thread (`now`) or as a detached task on the task runtime
// (`task`). Either takes its inputs from the call in the row's order (an input that cannot be
// taken is answered with the bridge's error) and then runs the handler.
struct Row {
  // Compared whole and case-sensitively with the call's command. It is only a view, so it must
  // point to storage that outlives the table, as the string literals below do.
  std::string_view name;
  // Exactly one of the two functions is filled in each row; the other stays empty, and that
  // emptiness is how `command_table` chooses the path.
  std::function<Answer(Invoke&)> now;
  std::function<Task<Answer>(Invoke&)> task;
};

// Any value outside the three named cases also reads as "not_determined", so an unexpected status
// never yields an empty text. The views point to literals and stay valid after the return.
std::string_view microphone_status_text(std::uint8_t status) {
  switch (status) {
    case meeting_capture::MIC_RESTRICTED: return "restricted";
    case meeting_capture::MIC_DENIED: return "denied";
    case meeting_capture::MIC_AUTHORIZED: return "authorized";
    default: return "not_determined";
  }
}

using capture::CaptureState;

// The managed capture state, or the bridge's error for a state that was never registered.
std::expected<std::shared_ptr<CaptureState>, std::string> capture_state(const Invoke& invoke) {
  auto state = invoke.app.state<CaptureState>();
  if (!state) return std::unexpected(capture::state_not_managed(invoke.command));
  return state;
}

// Joins the capture functions' typed results to the table's common one: an error text passes
// through unchanged, and a value is converted, so `T` must be convertible to JSON.
template <class T>
Answer to_answer(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return webview_shell::Json(*result);
}

Answer stop_capture(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) return std::unexpected(state.error());
  // Host and state are dereferenced only for this synchronous call; the temporary host lives until
  // the full expression ends, and the local `state` keeps its object alive as long.
  return to_answer(capture::stop_capture(*capture::shell_host(invoke.app), **state));
}

Answer get_capture_state(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) return std::unexpected(state.error());
  // The query itself returns a plain value, so a missing state is the only error this command
  // reports.
  return webview_shell::Json(capture::get_capture_state(**state));
}

Answer get_capture_permission_state(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) return std::unexpected(state.error());
  return to_answer(capture::get_capture_permission_state(*capture::shell_host(invoke.app), **state));
}

// Task rows: plain functions, so the coroutine's frame owns copies of everything it uses.
Task<Answer> start_capture(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) co_return std::unexpected(state.error());
  auto channel_id = webview_shell::args::optional_string(invoke, "channelId");
  if (!channel_id) co_return std::unexpected(channel_id.error());
  // The coroutine frame holds `state` and `channel_id` across the suspension. The host and state
  // go over as pointers here, not as dereferenced objects as in the synchronous handlers.
  auto result = co_await capture::start_capture(capture::shell_host(invoke.app), *state, *channel_id);
  co_return to_answer(result);
}

Task<Answer> request_capture_permissions(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) co_return std::unexpected(state.error());
  auto result = co_await capture::request_capture_permissions(capture::shell_host(invoke.app), *state);
  co_return to_answer(result);
}

Task<Answer> request_microphone_permission(Invoke& invoke) {
  auto state = capture_state(invoke);
  if (!state) co_return std::unexpected(state.error());
  auto result = co_await capture::request_microphone_permission(capture::shell_host(invoke.app), *state);
  co_return to_answer(result);
}

const std::vector<Row>& rows() {
  // Built on the first call and then shared; initialization of a local static is thread-safe, and
  // the table is const afterwards.
  static const std::vector<Row> table = {
      {"start_capture", {}, start_capture},
      {"stop_capture", stop_capture, {}},
      {"get_capture_state", get_capture_state, {}},
      {"get_capture_permission_state", get_capture_permission_state, {}},
      {"request_capture_permissions", {}, request_capture_permissions},
      {"request_microphone_permission", {}, request_microphone_permission},
      {"check_microphone_permission",
       [](Invoke&) -> Answer { return std::string(microphone_status_text(meeting_capture::microphone_status())); },
       {}},
      {"check_accessibility_permission",
       [](Invoke&) -> Answer { return huddle_detect::permissions::accessibility_trusted(); },
       {}},
      {"request_accessibility_permission",
       [](Invoke&) -> Answer { return huddle_detect::permissions::request_accessibility_trust(); },
       {}},
      {"set_huddle_detection_enabled",
       [](Invoke& call) -> Answer {
         // The argument is read before the state is looked up, so a call lacking both gets the
         // argument's error.
         auto enabled = webview_shell::args::required_bool(call, "enabled");
         if (!enabled) return std::unexpected(enabled.error());
         auto state = call.app.state<huddle::HuddleState>();
         if (!state) return std::unexpected(webview_shell::state_not_managed(call.command, "huddle"));
         return huddle::set_huddle_detection_enabled(*enabled, call.app, *state);
       },
       {}},
      {"open_scratchpad",
       [](Invoke& call) -> Answer {
         if (auto ok = scratchpad::open(call.app); !ok) return std::unexpected(ok.error());
         // Opening yields no value of its own, so success is answered with JSON null.
         return nullptr;
       },
       {}},
      {"open_scratchpad_top_right", [](Invoke& call) { return scratchpad::open_scratchpad_top_right(call.app); }, {}},
  };
  return table;
}

// The page's answer; an error goes to standard error as well.
void answer(Invoke& call, const Answer& answer) {
  if (!answer) report_error(call.command, answer.error());
  call.responder.answer(answer);
}

}  // namespace

bool command_table(Invoke& invoke) {
  for (const auto& row : rows()) {
    if (row.name != invoke.command) continue;
    if (row.now) {
      answer(invoke, row.now(invoke));
    } else {
      // The task owns the whole call; nothing keeps a handle to it.
      webview_shell::runtime::global().spawn([](Invoke call, std::function<Task<Answer>(Invoke&)> task) -> Task<void> {
        // `call` and `task` are parameters held in this coroutine's frame, so the reference given
        // to the handler stays valid until the answer is sent. A captured variable would instead
        // live in the temporary closure, which is gone before a suspended task resumes.
        answer(call, co_await task(call));
      }(std::move(invoke), row.task));
    }
    // Leaving at the first match is required, not just quicker: a task row has moved `invoke`
    // away, so its command must not be compared again. The caller may not use the call after true
    // either.
    return true;
  }
  return false;
}

}  // namespace app_lib
