/*
 * Splits text into normalised words and compares word lists by edit distance, where an insertion,
 * a deletion and a substitution cost one each. word_error_rate needs only the final distance and
 * keeps a single row of the table, while matched_words keeps the whole table to walk back through
 * it.
 */
#include "sound/words.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace meeting_capture::test {

std::vector<std::string> words(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower();
  icu::UnicodeString cleaned;
  // Steps by code point, so a surrogate pair is read as one character.
  for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    // Punctuation leaves no gap behind: "well-known" becomes the single word "wellknown".
    if (u_ispunct(c)) continue;
    cleaned.append(u_isUWhiteSpace(c) ? UChar32(' ') : c);
  }
  std::string flat;
  cleaned.toUTF8String(flat);
  std::vector<std::string> out;
  std::string word;
  // The added space makes the loop store the last word too.
  for (const char ch : flat + " ") {
    if (ch == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return out;
}

double word_error_rate(const std::string& reference, const std::string& hypothesis) {
  const auto ref = words(reference);
  const auto hyp = words(hypothesis);
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    // Holds the previous row's value at j - 1, which row[j - 1] has already overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  // Can exceed 1: the reference "a" against "a b c" gives 2.0. An empty reference gives 0 whatever
  // was recognised.
  return ref.empty() ? 0.0 : static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

std::vector<std::pair<std::size_t, std::size_t>> matched_words(const std::vector<std::string>& reference,
                                                               const std::vector<std::string>& hypothesis) {
  const std::size_t n = reference.size();
  const std::size_t m = hypothesis.size();
  // cost[i][j]: edit distance of the first i reference words and the first j recognised ones.
  std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = n, j = m; i > 0 && j > 0;) {
    const bool same = reference[i - 1] == hypothesis[j - 1];
    // Ties go to the diagonal, then to skipping a reference word, so the same input gives the same
    // alignment.
    if (cost[i][j] == cost[i - 1][j - 1] + (same ? 0 : 1)) {
      if (same) pairs.emplace_back(i - 1, j - 1);
      --i;
      --j;
    } else if (cost[i][j] == cost[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace meeting_capture::test
