#pragma once

// UTF-8 helpers for window texts, which arrive from other clients in any state.

#include <functional>
#include <string>
#include <string_view>

namespace huddle_detect {

void append_utf8(std::string& out, char32_t code_point);

// Calls `f` with each code point of `text`; each malformed byte sequence gives one U+FFFD.
void for_each_code_point(std::string_view text, const std::function<void(char32_t)>& f);

// `text` with malformed sequences replaced by U+FFFD (unchanged when already valid).
std::string repair_utf8(std::string_view text);

// ISO 8859-1 bytes (the X STRING encoding) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace huddle_detect
