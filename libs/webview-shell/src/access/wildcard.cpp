/*
 * Checks a wildcard pattern once, when it is compiled, and then tests labels against it: by plain
 * comparison if it holds no special character, through fnmatch otherwise.
 */
#include "webview_shell/wildcard.hpp"

#include <fnmatch.h>

namespace webview_shell {

std::expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view text) {
  WildcardPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return std::unexpected(std::string("NUL character in wildcard pattern"));
    if (c == '\\') {
      if (i + 1 == text.size()) return std::unexpected(std::string("wildcard pattern ends in an escape"));
      // The backslash stays in text_, so a plain comparison would demand it in the label too; only
      // fnmatch takes it as an escape.
      pattern.literal_ = false;
      ++i;
    } else if (c == '*' || c == '?') {
      pattern.literal_ = false;
    } else if (c == '[') {
      pattern.literal_ = false;
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
      if (j < text.size() && text[j] == ']') ++j;  // a leading "]" is a member
      while (j < text.size() && text[j] != ']') ++j;
      if (j == text.size())
        return std::unexpected("unterminated character class in wildcard pattern: " + pattern.text_);
      // Goes on behind the class: in `[*?]x` i becomes 3, the closing bracket, and the loop
      // continues at `x`.
      i = j;
    }
  }
  return pattern;
}

bool WildcardPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;
  // fnmatch reads C strings: a label with a NUL inside would be cut short there.
  if (label.find('\0') != std::string_view::npos) return false;
  const std::string owned(label);
  return fnmatch(text_.c_str(), owned.c_str(), 0) == 0;
}

}  // namespace webview_shell
