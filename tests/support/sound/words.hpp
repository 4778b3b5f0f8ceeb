// Comparing recognised text with what was said: words without case or punctuation.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace meeting_capture::test {

// Lower-cased words (full Unicode lower-casing) with punctuation removed.
std::vector<std::string> words(const std::string& text);

// Word error rate: word-level edit distance over the reference's word count.
double word_error_rate(const std::string& reference, const std::string& hypothesis);

// The pairs (reference index, hypothesis index) of equal words in one alignment of least edit
// distance, in order: which spoken word each recognised word stands for.
std::vector<std::pair<std::size_t, std::size_t>> matched_words(const std::vector<std::string>& reference,
                                                               const std::vector<std::string>& hypothesis);

}  // namespace meeting_capture::test
