#include "text_encoding.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TextEncoding, RepairUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Ärger 🎧", "Ärger 🎧"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                  // cut off at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong lead byte, stray continuation
      {"\xED\xA0\x80x", "\xEF\xBF\xBDx"},          // a UTF-16 surrogate
      {"\xE2\x82x", "\xEF\xBF\xBDx"},              // broken in the middle
  };
  for (const auto& c : cases) EXPECT_EQ(huddle_detect::repair_utf8(c.in), c.out) << c.in;
}

TEST(TextEncoding, Latin1ToUtf8) {
  EXPECT_EQ(huddle_detect::latin1_to_utf8("Caf\xE9 \xFF"), "Café ÿ");
  EXPECT_EQ(huddle_detect::latin1_to_utf8(""), "");
}

}  // namespace
