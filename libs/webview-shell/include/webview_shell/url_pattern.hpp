#pragma once
// A URL pattern matcher for the subset of URL patterns that capabilities use: a constructor
// string "scheme://host[:port][/path][?query][#fragment]" whose components are literals or "*".
#include <expected>
#include <string>
#include <string_view>

#include "webview_shell/url.hpp"

namespace webview_shell {

class UrlPattern {
 public:
  // One component: "*" matches anything, otherwise the literal must equal the URL's component.
  struct Component {
    bool any = true;
    std::string literal;
    bool matches(std::string_view value) const { return any || literal == value; }
  };

  // Compiles a constructor string. An absent or empty query or fragment and an absent, empty or
  // "/" path become "*"; an absent port means the scheme's default port; absent user name and
  // password match any.
  static std::expected<UrlPattern, std::string> compile(std::string_view source);

  bool matches(std::string_view url) const;
  bool matches(const Url& url) const;

  const std::string& source() const { return source_; }
  const Component& protocol() const { return protocol_; }
  const Component& username() const { return username_; }
  const Component& password() const { return password_; }
  const Component& hostname() const { return hostname_; }
  const Component& port() const { return port_; }
  const Component& pathname() const { return pathname_; }
  const Component& search() const { return search_; }
  const Component& hash() const { return hash_; }

 private:
  std::string source_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace webview_shell
