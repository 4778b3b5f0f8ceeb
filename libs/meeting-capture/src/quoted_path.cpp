/*
 * Turns a path into quoted text by walking its bytes from the front. ASCII is escaped or copied
 * byte by byte, and a longer character is copied whole if it decodes as UTF-8.
 */
#include "quoted_path.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "utf8/utf8.hpp"

namespace meeting_capture {
namespace {

std::string escaped_byte(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out = "\"";
  std::string_view rest = raw;
  while (!rest.empty()) {
    const auto c = static_cast<std::uint8_t>(rest.front());
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) out += escaped_byte("\\u{%x}", c);
          else out += static_cast<char>(c);
      }
      rest.remove_prefix(1);
    } else if (const utf8::Decoded character = utf8::decode(rest, 0); character.valid) {
      out += rest.substr(0, character.length);
      rest.remove_prefix(character.length);
    } else {
      // Only the one bad byte is consumed, so decoding starts afresh at the next: 0xFF followed by
      // an a gives \xffa.
      out += escaped_byte("\\x%02x", c);
      rest.remove_prefix(1);
    }
  }
  out += '"';
  return out;
}

}  // namespace meeting_capture
