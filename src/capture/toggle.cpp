#include "capture/toggle.hpp"

#include <optional>

#include "capture/engine_events.hpp"
#include "capture/start.hpp"
#include "capture/state.hpp"
#include "error_report.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib::capture {
namespace {

using webview_shell::runtime::Task;

// A plain coroutine (not a capturing lambda): its frame owns the application handle. The status
// event carries a failure to the page; standard error gets it once too (no command answers it).
Task<void> start_task(webview_shell::App app) {
  auto answer = co_await start_capture(app, std::nullopt);
  if (!answer) report_error("start_capture", answer.error());
}

}  // namespace

void handle_toggle(const webview_shell::App& app) {
  auto state = app.state<CaptureState>();
  if (!state) return;  // registered at start-up, before the event loop
  CaptureStatus status;
  {
    auto lock = lock_state(*state);
    status = lock->status;
  }
  switch (status) {
    case CaptureStatus::Idle:
    case CaptureStatus::Error: webview_shell::runtime::global().spawn(start_task(app)); break;
    case CaptureStatus::Recording: (void)stop_capture(app); break;
    case CaptureStatus::Starting:
    case CaptureStatus::Finalizing: break;
  }
}

}  // namespace app_lib::capture
