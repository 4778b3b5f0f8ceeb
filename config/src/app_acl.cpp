/*
 * Keeps one sorted list of command names and derives from it the handled subset, which
 * app_capability turns into grants, and the access manifest. Both lists are function-local
 * statics, built on the first call and returned by reference, so callers share one copy.
 */
#include "manifest_parts.hpp"

namespace quillora::config {

const std::vector<std::string_view>& app_commands() {
  static const std::vector<std::string_view> commands = {
      "acknowledge_huddle_prompt",
      "check_accessibility_permission",
      "check_microphone_permission",
      "get_capture_permission_state",
      "get_capture_state",
      "get_huddle_state",
      "open_scratchpad",
      "open_scratchpad_top_right",
      "request_accessibility_permission",
      "request_capture_permissions",
      "request_microphone_permission",
      "set_huddle_detection_enabled",
      "start_capture",
      "stop_capture",
  };
  return commands;
}

// `acknowledge_huddle_prompt` and `get_huddle_state` are declared but have no handler, so the
// capability grants neither.
const std::vector<std::string_view>& handled_app_commands() {
  static const std::vector<std::string_view> commands = [] {
    std::vector<std::string_view> handled;
    for (const auto command : app_commands())
      if (command != "acknowledge_huddle_prompt" && command != "get_huddle_state") handled.push_back(command);
    return handled;
  }();
  return commands;
}

// Declares the whole list, not just the handled part: with 14 commands the access table test
// expects 28 permissions, an allow and a deny for each, and no default set.
webview_shell::Manifest build_app_acl() { return webview_shell::make_command_manifest(app_commands(), false, {}); }

}  // namespace quillora::config
