/*
 * Checks the UTF-8 helpers against exact bytes, mostly through tables of input and expected
 * output. The malformed inputs cover truncation, overlong forms, surrogates and stray continuation
 * bytes, because these decide how many replacement characters come out and where decoding resumes.
 * The cases share no state, so they can run in any order.
 */
#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utf8::Malformed;

constexpr const char* FFFD = "\xEF\xBF\xBD";

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Window texts (huddle detection): a malformed sequence is one replacement character as far as
// its lead byte reaches.
TEST(Utf8, RepairWholeSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Ärger 🎧", "Ärger 🎧"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                // cut off at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead byte, stray continuation
      {"\xED\xA0\x80x", "\xEF\xBF\xBDx"},        // a UTF-16 surrogate
      {"\xE2\x82x", "\xEF\xBF\xBDx"},            // broken in the middle
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::repaired(c.in, Malformed::WholeSequence), c.out) << c.in;
}

TEST(Utf8, Latin1ToUtf8) {
  // E9 and FF are the code points U+00E9 and U+00FF in Latin-1, so each becomes two bytes in
  // UTF-8.
  EXPECT_EQ(utf8::from_latin1("Caf\xE9 \xFF"), "Café ÿ");
  EXPECT_EQ(utf8::from_latin1(""), "");
}

// The two ways of counting replacement characters differ only where a sequence's lead byte
// announces more than its next byte may continue.
TEST(Utf8, MaximalSubpartsAgainstWholeSequences) {
  // After ED only 80 to 9F may follow, so in ED A0 80 the lead stands alone and the two other
  // bytes are stray: three replacements by subparts, one as a whole sequence. E2 82 is a proper
  // beginning of a character, so both ways give one.
  struct Case {
    const char* name;
    std::string in;
    std::string maximal_subparts;
    std::string whole_sequences;
  } cases[] = {
      {"surrogate", "\xED\xA0\x80x", times(3, FFFD) + "x", std::string(FFFD) + "x"},
      {"overlong three bytes", "\xE0\x80\x80", times(3, FFFD), FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", times(4, FFFD), FFFD},
      {"truncated", "\xE2\x82x", std::string(FFFD) + "x", std::string(FFFD) + "x"},
      {"stray continuations", "\x80\x80", times(2, FFFD), times(2, FFFD)},
      {"valid", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::repaired(c.in, Malformed::MaximalSubpart), c.maximal_subparts) << c.name;
    EXPECT_EQ(utf8::repaired(c.in, Malformed::WholeSequence), c.whole_sequences) << c.name;
  }
}

TEST(Utf8, DecodeGivesTheCharacterAndItsLength) {
  const std::string text = "a\xC3\xBC\xF0\x9F\x8E\xA7\xFF";
  std::vector<std::size_t> lengths;
  std::u32string code_points;
  // Walks the text as the library's own loops do: a wrong length would shift each later character,
  // not just one entry.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode(text, at);
    lengths.push_back(decoded.length);
    code_points.push_back(decoded.code_point);
    at += decoded.length;
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 4, 1}));
  EXPECT_EQ(code_points, (std::u32string{U'a', U'\u00FC', U'\U0001F3A7', U'\uFFFD'}));
  // Byte 7 is the FF, after characters of 1, 2 and 4 bytes. The flag is what tells it from a
  // genuine U+FFFD in the text, which has the same code point.
  EXPECT_FALSE(utf8::decode(text, 7).valid);
}

TEST(Utf8, ValidityCountsNulAsACharacter) {
  // The explicit length of 3 keeps the bytes after the NUL, where a plain literal would end.
  // U+FFFF is a noncharacter but still a scalar value, so it is well-formed.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"NUL inside", std::string("a\0b", 3), true},
      {"invalid after NUL", std::string("a\0\xFF", 3), false},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", true},
      {"surrogate", "\xED\xA0\x80", false},
      {"cut short", "\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.name;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  // The ends mix one-, two- and three-byte white space (U+3000, U+00A0, U+2028), so both
  // directions must step by whole characters; the space between the words stays.
  EXPECT_EQ(utf8::trim_white_space("\xE3\x80\x80\t Hallo Welt\xC2\xA0\xE2\x80\xA8\n"), "Hallo Welt");
  EXPECT_EQ(utf8::trim_white_space("\u200BDanke\u200B"), "\u200BDanke\u200B");  // not white space
  EXPECT_EQ(utf8::trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(utf8::trim_white_space("  "), "");
}

}  // namespace
