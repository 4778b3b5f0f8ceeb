#include "commands.hpp"

#include <functional>
#include <string_view>

#include "huddle_detect/permissions.hpp"
#include "meeting_capture/permissions.hpp"
#include "scratchpad/scratchpad.hpp"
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
  std::string_view name;
  std::function<Answer(Invoke&)> now;
  std::function<Task<Answer>(Invoke&)> task;
};

std::string_view microphone_status_text(std::uint8_t status) {
  switch (status) {
    case meeting_capture::MIC_RESTRICTED: return "restricted";
    case meeting_capture::MIC_DENIED: return "denied";
    case meeting_capture::MIC_AUTHORIZED: return "authorized";
    default: return "not_determined";
  }
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"check_microphone_permission",
       [](Invoke&) -> Answer { return std::string(microphone_status_text(meeting_capture::microphone_status())); }, {}},
      {"check_accessibility_permission",
       [](Invoke&) -> Answer { return huddle_detect::permissions::accessibility_trusted(); }, {}},
      {"request_accessibility_permission",
       [](Invoke&) -> Answer { return huddle_detect::permissions::request_accessibility_trust(); }, {}},
      {"open_scratchpad",
       [](Invoke& call) -> Answer {
         if (auto ok = scratchpad::open(call.app); !ok) return std::unexpected(ok.error());
         return nullptr;
       },
       {}},
      {"open_scratchpad_top_right", [](Invoke& call) { return scratchpad::open_scratchpad_top_right(call.app); }, {}},
  };
  return table;
}

}  // namespace

bool command_table(Invoke& invoke) {
  for (const auto& row : rows()) {
    if (row.name != invoke.command) continue;
    if (row.now) {
      invoke.responder.answer(row.now(invoke));
    } else {
      // The task owns the whole call; nothing keeps a handle to it.
      webview_shell::runtime::global().spawn(
          [](Invoke call, std::function<Task<Answer>(Invoke&)> task) -> Task<void> {
            auto answer = co_await task(call);
            call.responder.answer(answer);
          }(std::move(invoke), row.task));
    }
    return true;
  }
  return false;
}

}  // namespace app_lib
