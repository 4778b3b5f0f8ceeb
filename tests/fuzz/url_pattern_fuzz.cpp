// Fuzz target for the page-address parser, the URL pattern matcher and the page classifier.
// Input: one byte choosing what to exercise, then the text.
//
// Invariants checked besides memory safety:
// - an address the origin pattern admits is https, on the pattern's host, on the default port;
// - an address the classifier counts as local has the front-end's scheme, host and port;
// - parsing the serialised form of a parsed address gives the same components;
// - a compiled pattern admits the address its own source names (when that parses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webview_shell/page_origin.hpp"
#include "webview_shell/url.hpp"
#include "webview_shell/url_pattern.hpp"
#include "webview_shell/wildcard.hpp"

namespace {

using namespace webview_shell;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

const UrlPattern& origin_pattern() {
  static const UrlPattern pattern = *UrlPattern::compile("https://app.quillora.io");
  return pattern;
}

const PageClassifier& classifier() {
  static const PageClassifier pages(*parse_url("https://app.quillora.io/"), {});
  return pages;
}

void check_page(std::string_view text) {
  const auto url = parse_url(text);
  const bool admitted = origin_pattern().matches(text);
  if (admitted) {
    if (!url) fail("admitted an address that does not parse", text);
    if (url->scheme != "https" || url->host != "app.quillora.io" || url->port)
      fail("admitted an address of another origin", text);
  }
  if (classifier().is_local(text)) {
    if (!url || url->scheme != "https" || url->host != "app.quillora.io" || url->port)
      fail("counted a page of another origin as local", text);
  }
  if (url) {
    const std::string again = url->href();
    const auto reparsed = parse_url(again);
    if (!reparsed) fail("serialised address does not parse", text);
    if (reparsed->scheme != url->scheme || reparsed->host != url->host ||
        reparsed->port != url->port || reparsed->path != url->path ||
        reparsed->query != url->query || reparsed->fragment != url->fragment)
      fail("serialised address parses differently", text);
    if (origin_pattern().matches(*reparsed) != admitted)
      fail("pattern decides differently on the serialised address", text);
  }
}

void check_pattern(std::string_view text) {
  const auto pattern = UrlPattern::compile(text);
  if (!pattern) return;
  // Matching arbitrary pages must not crash; the source itself, when it is an address, matches
  // unless it names a user or password (absent ones are wildcards, named ones literal).
  (void)pattern->matches(std::string_view("https://app.quillora.io/x?y#z"));
  const auto url = parse_url(text);
  if (url && url->username.empty() && url->password.empty() &&
      text.find_first_of("?#") == std::string_view::npos && !pattern->matches(*url)) {
    // Literal components are compared as written: only fail when the source was canonical.
    if (url->href() == std::string(text) + (text.ends_with('/') ? "" : "/") &&
        url->path == "/")
      fail("pattern does not admit its own origin", text);
  }
}

void check_wildcard(std::string_view data) {
  const auto split = data.find('\n');
  const auto pattern = WildcardPattern::compile(data.substr(0, split));
  if (!pattern) return;
  const std::string_view label = split == std::string_view::npos ? "" : data.substr(split + 1);
  const bool matched = pattern->matches(label);
  // A pattern without wildcard characters admits only its own text.
  if (data.substr(0, split).find_first_of("*?[\\") == std::string_view::npos &&
      matched != (label == data.substr(0, split)))
    fail("literal wildcard pattern matched another label", data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_page(text); break;
    case 1: check_pattern(text); break;
    default: check_wildcard(text); break;
  }
  return 0;
}
