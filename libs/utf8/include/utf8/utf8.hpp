#pragma once

// UTF-8 text as the libraries meet it (window titles, transcripts, paths, files): decoding with
// replacement characters, validity, encoding and Unicode white space, on ICU.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// How many bytes of a malformed sequence one U+FFFD stands for.
enum class Malformed {
  // Unicode's recommended practice: each maximal subpart of an ill-formed sequence, so a byte
  // that cannot continue the sequence starts the next one.
  MaximalSubpart,
  // The lead byte with the continuation bytes that follow it, up to the length the lead byte
  // announces (an overlong form or a surrogate is one malformed sequence).
  WholeSequence,
};

// One character of a text: its code point (U+FFFD for a malformed sequence) and its bytes.
struct Decoded {
  char32_t code_point = REPLACEMENT;
  std::size_t length = 1;
  bool valid = false;
};

// The character that starts at byte `at` (which must be inside `text`).
Decoded decode(std::string_view text, std::size_t at, Malformed malformed = Malformed::MaximalSubpart);

// Calls `f` with each code point of `text`; each malformed sequence gives one U+FFFD.
void for_each_code_point(std::string_view text, const std::function<void(char32_t)>& f,
                         Malformed malformed = Malformed::MaximalSubpart);

// True when `text` is well-formed UTF-8 (NUL bytes included, as any other code point).
bool is_valid(std::string_view text);

// Appends the code point (a Unicode scalar value) as UTF-8.
void append(std::string& out, char32_t code_point);

// Appends `text` with each malformed sequence replaced by U+FFFD (unchanged when already valid).
void append_repaired(std::string& out, std::string_view text, Malformed malformed = Malformed::MaximalSubpart);
std::string repaired(std::string_view text, Malformed malformed = Malformed::MaximalSubpart);

// ISO 8859-1 bytes as UTF-8.
std::string from_latin1(std::string_view text);

// `text` without the characters of Unicode's White_Space property at both ends. A malformed
// sequence stops the trimming as any other character that is not white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace utf8
