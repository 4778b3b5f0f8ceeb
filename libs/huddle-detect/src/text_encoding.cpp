/*
 * Converts window text between raw bytes, code points and UTF-8. Decoding goes through decode_one,
 * which moves the index forward by at least one byte per call, so loops over malformed input still
 * end. Repairing is decoding followed by encoding again with append_utf8; Latin-1 needs no
 * decoding, as each byte is already its code point.
 */
#include "text_encoding.hpp"

namespace huddle_detect {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and advances `i`; strict UTF-8 (no overlongs, no surrogates).
char32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed 0x10FFFF, so they
  // fall through to the single-byte error below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // k counts the bytes accepted so far, lead byte included. E2 82 AC gives 0x2, then 0x82, then
  // 0x20AC.
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0u) != 0x80u) break;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // min catches overlong forms the lead byte cannot reveal: E0 80 80 decodes to 0, below 0x800. A
  // sequence cut short, such as E2 82 followed by "A", skips two bytes and leaves the "A" to be
  // read next.
  if (k != len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i += k;  // the lead byte and the continuation bytes seen so far form one malformed sequence
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

// Expects a code point up to 0x10FFFF and does not check it. 0xE9 takes the two-byte branch and
// becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void for_each_code_point(std::string_view text, const std::function<void(char32_t)>& f) {
  std::size_t i = 0;
  while (i < text.size()) f(decode_one(text, i));
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast matters where char is signed: byte E9 would otherwise widen to 0xFFFFFFE9 instead of
  // 0xE9.
  for (char c : text) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace huddle_detect
