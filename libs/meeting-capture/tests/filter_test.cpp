#include "filter.hpp"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace mc = meeting_capture;

// Byte lengths catch a phrase typed with a wrong character or a decomposed umlaut.
TEST(TranscriptFilter, PhrasesHaveTheirByteLengths) {
  const std::size_t lengths[] = {4, 5, 5, 6, 9, 10, 11, 11, 12, 13, 13, 21, 22, 27, 29, 34, 36};
  ASSERT_EQ(std::size(lengths), mc::HALLUCINATION_PHRASES.size());
  for (std::size_t i = 0; i < std::size(lengths); ++i)
    EXPECT_EQ(mc::HALLUCINATION_PHRASES[i].size(), lengths[i]) << mc::HALLUCINATION_PHRASES[i];
}

TEST(TranscriptFilter, EveryPhraseIsDroppedInAnyCaseAndPunctuation) {
  for (std::string_view phrase : mc::HALLUCINATION_PHRASES) {
    EXPECT_FALSE(mc::should_emit_transcript(phrase)) << phrase;
    std::string decorated = " \"" + std::string(phrase) + "!\n";
    decorated[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(decorated[2])));
    EXPECT_FALSE(mc::should_emit_transcript(decorated)) << decorated;
  }
}

TEST(TranscriptFilter, Decisions) {
  struct Case {
    const char* text;
    bool emitted;
  } cases[] = {
      {"Vielen Dank f\u00fcrs Zuschauen!", false},
      {"Vielen Dank f\u00fcrs Zuschauen, bis morgen.", true},
      {"...", false},
      {"?!", false},
      {"   ", false},
      {"", false},
      {" Thank you. ", false},
      {"Thank you very much", true},
      {"DANKESCH\u00d6N", false},
      {"DANKE F\u00dcRS ZUSCHAUEN", false},
      {"Danke f\u00fcr\u2019s Zuschauen", true},  // typographic apostrophe is not U+0027
      {"dankescho\u0308n", true},                 // decomposed umlaut: compared byte for byte
      {"Untertitel im Auftrag des ZDF.", false},
      {"Untertitel im Auftrag des ZDF, 2021", true},
      {"Untertitel der Amara.org-Community", false},
      {"Danke, sch\u00f6n", true},  // punctuation inside stays
      {"a", true},
      {"\u00a0Danke\u3000", false},  // Unicode white space is trimmed
      {"\u2028\t\r\nAmen\u0085", false},
      {"\u00abDanke\u00bb", true},  // non-ASCII punctuation is not
      {"{[(<Musik>)]}~", false},
      {"Musik \u266a", true},
      {"\xff\xfe", true},  // ill-formed UTF-8 is reported, not lost
      {"Danke\xff", true},
      {"\xc3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::should_emit_transcript(c.text), c.emitted) << c.text;
}

// Every printable ASCII character around a phrase: trimmed exactly when the C locale counts it as
// punctuation (the 32 characters), kept otherwise, so the phrase is then reported.
TEST(TranscriptFilter, TrimsEveryAsciiPunctuationCharacterAndNoOtherPrintable) {
  int punctuation = 0;
  for (int c = 0x21; c <= 0x7e; ++c) {
    const bool is_punct = std::ispunct(c) != 0;  // the program's locale is "C" until it is set
    punctuation += is_punct;
    const std::string ch(1, static_cast<char>(c));
    EXPECT_EQ(mc::should_emit_transcript(ch + "danke" + ch), !is_punct) << "around: " << ch;
    EXPECT_EQ(mc::should_emit_transcript(ch + ch), !is_punct) << "alone: " << ch;
  }
  EXPECT_EQ(punctuation, 32) << "the C locale's punctuation class is the 32 ASCII characters";
}

TEST(TranscriptFilter, LongTextIsReported) {
  EXPECT_TRUE(mc::should_emit_transcript(std::string(10000, 'x')));
  // Characters that grow when lower-cased (U+023A, 2 bytes, becomes U+2C65, 3 bytes).
  std::string growing;
  for (int i = 0; i < 50; ++i) growing += "\u023a";
  EXPECT_TRUE(mc::should_emit_transcript(growing));
}
