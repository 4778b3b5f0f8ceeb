#include "quoted_path.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace meeting_capture {
namespace {

std::string escaped_byte(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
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
    } else if (const std::size_t n = utf8_sequence_length(rest); n > 0) {
      out += rest.substr(0, n);
      rest.remove_prefix(n);
    } else {
      out += escaped_byte("\\x%02x", c);
      rest.remove_prefix(1);
    }
  }
  out += '"';
  return out;
}

}  // namespace meeting_capture
