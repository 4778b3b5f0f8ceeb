#pragma once
// Shell-style wildcard pattern ("*", "?", "[...]") for window and web-view labels.
#include <expected>
#include <string>
#include <string_view>

namespace webview_shell {

class WildcardPattern {
 public:
  static std::expected<WildcardPattern, std::string> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool literal_ = true;  // no wildcard character: plain comparison
};

}  // namespace webview_shell
