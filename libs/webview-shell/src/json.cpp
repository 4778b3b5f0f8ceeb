/*
 * Turns JSON into compact text, replacing invalid UTF-8 instead of throwing.
 */
#include "webview_shell/json.hpp"

namespace webview_shell {

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace webview_shell
