#pragma once
// The shell's built-in page modules ("plugin:<module>|<command>").
#include <string>

#include "core.hpp"
#include "webview_shell/invoke.hpp"

namespace webview_shell::detail {

// Answers the call when `module` is one of the built-in modules; false otherwise.
bool handle_core_module(AppCore& core, const std::string& module, const std::string& command, Invoke& invoke);

bool handle_event_module(AppCore& core, const std::string& command, Invoke& invoke);
bool handle_window_module(AppCore& core, const std::string& command, Invoke& invoke);
bool handle_webview_module(AppCore& core, const std::string& command, Invoke& invoke);
bool handle_app_module(AppCore& core, const std::string& command, Invoke& invoke);
bool handle_path_module(AppCore& core, const std::string& command, Invoke& invoke);

// Events: delivered at once on the main thread, otherwise queued for it in emission order.
bool valid_event_name(const std::string& name);
void emit_event(AppCore& core, const std::string& event, const Json& payload, const std::string* target_label);

}  // namespace webview_shell::detail
