/*
 * Builds the grant under which the listed windows, showing local pages or pages of the given
 * origin, may use some shell permissions and the handled application commands.
 */
#include "manifest_parts.hpp"

#include "webview_shell/acl.hpp"

namespace quillora::config {

webview_shell::CapabilitySpec app_capability(std::string_view remote_origin) {
  webview_shell::CapabilitySpec capability;
  for (const auto label : WINDOW_LABELS) capability.windows.emplace_back(label);
  capability.local = true;
  capability.remote_urls.emplace_back(remote_origin);
  capability.permissions = {"core:default", "core:window:allow-close", "deep-link:default", "shell:default"};
  // permission_name writes hyphens for underscores, so start_capture is granted as
  // allow-start-capture.
  for (const auto command : handled_app_commands())
    capability.permissions.push_back("allow-" + webview_shell::permission_name(command));
  return capability;
}

}  // namespace quillora::config
