#include "filter.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace meeting_capture {

namespace {

bool is_ascii_punctuation(UChar32 c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Ill-formed bytes decode to a negative value and are never trimmed.
bool is_trimmed(UChar32 c) { return c >= 0 && (is_ascii_punctuation(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)); }

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_trimmed(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!is_trimmed(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Full Unicode lower-case mapping of the root locale (no language-specific rules).
// Ill-formed bytes are copied unchanged. Empty on an ICU failure.
std::string to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return {};
  // Lower-casing can grow a character from 2 to 3 bytes (e.g. U+023A), so 3/2 of the input
  // plus slack nearly always suffices; on overflow ICU reports the exact size.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  const auto source_length = static_cast<std::int32_t>(text.size());
  std::int32_t written =
      ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(), source_length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(), source_length,
                                   &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

constexpr std::size_t LONGEST_PHRASE =
    std::max_element(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();

}  // namespace

bool should_emit_transcript(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return false;
  // Lower-casing shrinks a character at most from 4 bytes to 1, so a longer text cannot match.
  if (trimmed.size() > 4 * LONGEST_PHRASE) return true;
  const std::string lowered = to_lower(trimmed);
  if (lowered.empty()) return true;  // not a phrase we know; better reported than lost
  return std::none_of(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(),
                      [&](std::string_view phrase) { return phrase == lowered; });
}

}  // namespace meeting_capture
