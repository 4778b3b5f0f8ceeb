#pragma once
// The JSON values that travel between pages and the application. Objects keep their keys in the
// order they were written in, so a page reads a payload's keys in the order the application set
// them; text is written compactly and never throws (invalid UTF-8 becomes U+FFFD).
#include <string>

#include <nlohmann/json.hpp>

namespace webview_shell {

using Json = nlohmann::ordered_json;

// Compact text of `value`; strings with invalid UTF-8 are written with replacement characters.
std::string to_text(const Json& value);

}  // namespace webview_shell
