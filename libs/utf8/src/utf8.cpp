/*
 * Reads and writes UTF-8 through ICU's macros. Decoding one character also reports how many bytes
 * it took, and the loops that visit, validate and repair text advance by exactly that length, so
 * no byte is skipped or read twice. Trimming decodes forwards from the front, then backwards from
 * the end. No state is kept between calls.
 */
#include "utf8/utf8.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace utf8 {
namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The lead byte with the continuation bytes after it, up to the length the lead byte announces.
std::size_t whole_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  // A byte that cannot lead a sequence (FF, C0 or a stray 80) announces no trail bytes, so its
  // length is 1. For ED A0 80 the lead announces 3 and both followers are trail bytes, giving 3.
  const std::size_t announced = 1 + U8_COUNT_TRAIL_BYTES(lead);
  std::size_t length = 1;
  while (length < announced && at + length < text.size() && U8_IS_TRAIL(static_cast<std::uint8_t>(text[at + length])))
    ++length;
  return length;
}

}  // namespace

Decoded decode(std::string_view text, std::size_t at, Malformed malformed) {
  // One character is at most four bytes (and ICU counts in 32-bit offsets).
  const std::string_view rest = text.substr(at, U8_MAX_LENGTH);
  const auto length = static_cast<std::int32_t>(rest.size());
  std::int32_t next = 0;
  UChar32 c = 0;
  U8_NEXT(bytes_of(rest), next, length, c);
  // ICU reports an ill-formed sequence as a negative value and leaves `next` behind its maximal
  // subpart: for E2 82 78 that is 2, so the x is decoded on its own afterwards. `next` is at least
  // 1 here, which keeps the callers' loops moving.
  if (c >= 0) return {static_cast<char32_t>(c), static_cast<std::size_t>(next), true};
  if (malformed == Malformed::WholeSequence) return {REPLACEMENT, whole_sequence_length(text, at), false};
  return {REPLACEMENT, static_cast<std::size_t>(next), false};
}

void for_each_code_point(std::string_view text, const std::function<void(char32_t)>& f, Malformed malformed) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode(text, at, malformed);
    f(decoded.code_point);
    at += decoded.length;
  }
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode(text, at);
    if (!decoded.valid) return false;
    at += decoded.length;
  }
  return true;
}

void append(std::string& out, char32_t c) {
  std::uint8_t encoded[U8_MAX_LENGTH];
  std::int32_t length = 0;
  // This macro checks neither range nor surrogates, so the caller must pass a scalar value; four
  // bytes hold the longest one.
  U8_APPEND_UNSAFE(encoded, length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

void append_repaired(std::string& out, std::string_view text, Malformed malformed) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode(text, at, malformed);
    if (decoded.valid) out.append(text.substr(at, decoded.length));
    else append(out, REPLACEMENT);
    at += decoded.length;
  }
}

std::string repaired(std::string_view text, Malformed malformed) {
  std::string out;
  out.reserve(text.size());
  append_repaired(out, text, malformed);
  return out;
}

std::string from_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Without the cast, a signed char such as E9 would be sign-extended to a huge code point instead
  // of U+00E9.
  for (char c : text) append(out, static_cast<unsigned char>(c));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded decoded = decode(text, begin);
    if (!decoded.valid || !u_isUWhiteSpace(static_cast<UChar32>(decoded.code_point))) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The character that ends at `end`, read backwards from at most four bytes before it.
    const std::size_t from = end - std::min<std::size_t>(end - begin, U8_MAX_LENGTH);
    const std::string_view tail = text.substr(from, end - from);
    auto previous = static_cast<std::int32_t>(tail.size());
    UChar32 c = 0;
    U8_PREV(bytes_of(tail), 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = from + static_cast<std::size_t>(previous);
  }
  // A view into the caller's bytes, valid only as long as they are. For text that is all white
  // space `begin` has reached the end, and the view is empty.
  return text.substr(begin, end - begin);
}

}  // namespace utf8
