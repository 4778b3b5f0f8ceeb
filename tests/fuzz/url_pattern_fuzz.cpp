// Fuzz target for the page-address parser, the URL pattern matcher and the page classifier.
// Input: one byte choosing what to exercise, then the text.
//
// Invariants checked besides memory safety, with ada (an implementation of the URL standard) as
// the reference for what an address's scheme, host and port are:
// - an address the origin pattern admits, or the classifier counts as local, is one the standard
//   puts on the application's origin; and every address of that origin in its serialised form
//   (as a web engine hands it over) is admitted and counted as local;
// - what the parser accepts, the standard accepts with the same scheme, host and port; the
//   serialised form of every address of a special scheme is accepted;
// - parsing the serialised form of a parsed address gives the same components;
// - a compiled pattern admits the address its own source names (when that parses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <ada.h>

#include "webview_shell/page_origin.hpp"
#include "webview_shell/url.hpp"
#include "webview_shell/url_pattern.hpp"
#include "webview_shell/wildcard.hpp"

namespace {

using namespace webview_shell;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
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

constexpr std::string_view kOrigin = "https://app.quillora.io";

bool same_origin_parts(const Url& url, const ada::url_aggregator& ref) {
  const std::string port = url.port ? std::to_string(*url.port) : std::string();
  return ref.get_protocol() == url.scheme + ":" && ref.get_hostname() == url.host && ref.get_port() == port;
}

// Hosts with "xn--" labels: ada and ICU (which WebKit uses) disagree on some Punycode checks.
bool has_punycode_label(std::string_view host) {
  for (std::size_t at = 0; (at = host.find("xn--", at)) != std::string_view::npos; ++at)
    if (at == 0 || host[at - 1] == '.') return true;
  return false;
}

void check_page(std::string_view text) {
  const auto url = parse_url(text);
  const bool admitted = origin_pattern().matches(text);
  const bool local = classifier().is_local(text);
  const auto ref = ada::parse<ada::url_aggregator>(text);
  const bool on_origin = ref && ref->get_origin() == kOrigin;
  if (admitted && !on_origin) fail("admitted an address of another origin", text);
  if (local && !on_origin) fail("counted a page of another origin as local", text);
  if (url) {
    if (!ref) fail("parsed an address the URL standard refuses", text);
    if (!same_origin_parts(*url, *ref)) fail("scheme, host or port differ from the standard", text);
  }
  if (ref && ref->is_special() && !has_punycode_label(ref->get_hostname())) {
    const std::string_view href = ref->get_href();
    const auto serialised = parse_url(href);
    if (!serialised) fail("refused the serialised form of an address", text);
    if (!same_origin_parts(*serialised, *ref)) fail("serialised form read differently", text);
    if (on_origin && !(origin_pattern().matches(href) && classifier().is_local(href)))
      fail("refused a serialised address of the origin", text);
  }
  if (url) {
    const std::string again = url->href();
    const auto reparsed = parse_url(again);
    if (!reparsed) fail("serialised address does not parse", text);
    if (reparsed->scheme != url->scheme || reparsed->host != url->host || reparsed->port != url->port ||
        reparsed->path != url->path || reparsed->query != url->query || reparsed->fragment != url->fragment)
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
  if (url && url->username.empty() && url->password.empty() && text.find_first_of("?#") == std::string_view::npos &&
      !pattern->matches(*url)) {
    // Literal components are compared as written: only fail when the source was canonical.
    if (url->href() == std::string(text) + (text.ends_with('/') ? "" : "/") && url->path == "/")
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
