// Comparing recognised text with what was said: words without case or punctuation.
#pragma once

#include <string>
#include <vector>

namespace meeting_capture::test {

// Lower-cased words (full Unicode lower-casing) with punctuation removed.
std::vector<std::string> words(const std::string& text);

// Word error rate: word-level edit distance over the reference's word count.
double word_error_rate(const std::string& reference, const std::string& hypothesis);

}  // namespace meeting_capture::test
