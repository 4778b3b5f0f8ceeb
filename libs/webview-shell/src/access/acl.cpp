/*
 * Builds a module's permission manifest from its command names: an allow and a deny permission for
 * each, plus an optional default set that refers to the allow ones by identifier.
 */
#include "webview_shell/acl.hpp"

#include <algorithm>

namespace webview_shell {

// Identifiers use dashes while the command keeps its underscores, so get_current is granted by
// allow-get-current.
std::string permission_name(std::string_view command) {
  std::string name(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

// A name in `default_commands` that is missing from `commands` is not noticed here; resolving the
// default set later fails with an unknown permission.
Manifest make_command_manifest(const std::vector<std::string_view>& commands, bool with_default,
                               const std::vector<std::string_view>& default_commands) {
  Manifest manifest;
  for (const auto command : commands) {
    Permission allow;
    allow.identifier = "allow-" + permission_name(command);
    allow.commands_allow.emplace_back(command);
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
  }
  for (const auto command : commands) {
    Permission deny;
    deny.identifier = "deny-" + permission_name(command);
    deny.commands_deny.emplace_back(command);
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  if (with_default) {
    PermissionSet set{"default", "", {}};
    for (const auto command : default_commands) set.permissions.push_back("allow-" + permission_name(command));
    manifest.default_set = std::move(set);
  }
  return manifest;
}

}  // namespace webview_shell
