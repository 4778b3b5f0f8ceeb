#pragma once
// The pieces the context builder assembles, in the order it assembles them.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest_identity.hpp"
#include "webview_shell/access.hpp"
#include "webview_shell/context.hpp"

namespace quillora::config {

inline constexpr std::string_view IDENTIFIER = "io.quillora.desktop";

// The three windows whose pages may invoke commands.
inline constexpr std::string_view WINDOW_LABELS[] = {"huddle-toast", "main", "scratchpad"};

std::expected<webview_shell::AppConfig, std::string> build_app_config(std::string_view base_url);
std::expected<webview_shell::PackageInfo, std::string> build_package_info();

// The application's own commands, in ascending byte order, and which of them have a handler.
const std::vector<std::string_view>& app_commands();
const std::vector<std::string_view>& handled_app_commands();
webview_shell::Manifest build_app_acl();

// The one capability, as written; `remote_origin` is the base address without its trailing "/".
webview_shell::CapabilitySpec app_capability(std::string_view remote_origin);

webview_shell::Icon default_window_icon();

}  // namespace quillora::config
