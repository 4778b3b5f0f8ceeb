#pragma once
// The shell's two plugins: the external-link opener and the deep-link facility.
#include <memory>
#include <string>
#include <vector>

#include "webview_shell/app.hpp"

namespace webview_shell {

namespace opener {
// Opens http:, https:, mailto: and tel: addresses with the desktop's default handler: links with
// target "_blank" clicked in a page, new-window requests of a web view, and the page command
// "plugin:shell|open" (argument `path`). Every other address is refused.
std::unique_ptr<Plugin> plugin();
bool is_openable(const std::string& url);
std::expected<void, std::string> open_url(const std::string& url);
}  // namespace opener

namespace deep_link {
// Keeps the links of the application's schemes (the context's deep-link configuration) that
// launches hand to the application; the page asks for them with "plugin:deep-link|get_current"
// (the last links, or null).
std::unique_ptr<Plugin> plugin();
}  // namespace deep_link

}  // namespace webview_shell
