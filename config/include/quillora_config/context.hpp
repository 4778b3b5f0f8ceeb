#pragma once
// The application manifest: builds the application context that the web-view shell runs from.
#include <expected>
#include <string>
#include <string_view>

#include "webview_shell/context.hpp"

namespace quillora::config {

// The web application's base address ("https://<host>/"), compiled in.
std::string_view web_base_url();

// The application's version ("0.1.0"): the project's version in CMakeLists.txt.
std::string_view version();

// The embedded asset set: the application embeds no page, so all three tables are empty.
webview_shell::EmbeddedAssets embedded_assets();

// Builds the whole application context from compiled-in values; reads no file, setting or
// environment variable. The error carries the description of a failed parse.
std::expected<webview_shell::AppContext, std::string> build_context(webview_shell::EmbeddedAssets assets);

}  // namespace quillora::config
