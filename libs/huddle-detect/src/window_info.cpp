/*
 * Renders window records as one-line text in the style of Rust's debug output, for example
 * Some("huddle"), None and 400.0. Both to_debug_string overloads and the stream operator build on
 * append_record, which appends the fields in a fixed order to a string owned by the caller.
 * Quotes, backslashes and control characters in texts are escaped, so a title cannot break the
 * line or end its own quotes.
 */
#include "huddle_detect/window_info.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utf8/utf8.hpp"

namespace huddle_detect::ax {
namespace {

// Shortest text that reads back as the same double, in plain decimal notation, with at least
// one fractional digit: 0.0, 400.0, 1440.5.
void append_number(std::string& out, double v) {
  // NaN and infinity are handled first because to_chars would write them without a point, and the
  // last step would then add ".0" to them.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];  // the longest fixed form of a double (denormals) stays under 330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return;  // cannot happen with this buffer
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // 400 is written as "400" and becomes "400.0"; 1440.5 already has its point.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

void append_escaped_char(std::string& out, char32_t c) {
  switch (c) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  utf8::append(out, c);
}

// Keeps an absent text apart from an empty one: None against Some("").
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(\"";
  utf8::for_each_code_point(
      *text, [&](char32_t c) { append_escaped_char(out, c); }, utf8::Malformed::WholeSequence);
  out += "\")";
}

void append_record(std::string& out, const WindowInfo& w) {
  out += "WindowInfo { title: ";
  append_optional_text(out, w.title);
  out += ", role: ";
  append_optional_text(out, w.role);
  out += ", subrole: ";
  append_optional_text(out, w.subrole);
  out += ", minimized: ";
  out += w.minimized ? "true" : "false";
  out += ", width: ";
  append_number(out, w.width);
  out += ", height: ";
  append_number(out, w.height);
  out += " }";
}

}  // namespace

std::string to_debug_string(const WindowInfo& window) {
  std::string out;
  append_record(out, window);
  return out;
}

// An empty list gives "[]".
std::string to_debug_string(std::span<const WindowInfo> windows) {
  std::string out = "[";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) out += ", ";
    append_record(out, windows[i]);
  }
  out += "]";
  return out;
}

// The record is built as one string first, so a width set on the stream pads the whole record and
// not its first piece.
std::ostream& operator<<(std::ostream& out, const WindowInfo& window) { return out << to_debug_string(window); }

}  // namespace huddle_detect::ax
