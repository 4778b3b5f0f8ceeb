#pragma once
// UTF-8 validity of text read from disk.
#include <string_view>

namespace app_lib::capture {

// True when `text` is well-formed UTF-8 (NUL bytes included, as any other code point).
bool is_valid_utf8(std::string_view text);

}  // namespace app_lib::capture
