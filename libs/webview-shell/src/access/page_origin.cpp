/*
 * Decides whether a page address belongs to the application or is remote, and feeds that origin
 * into the authority's command check.
 */
#include "webview_shell/page_origin.hpp"

#include <algorithm>

namespace webview_shell {

PageClassifier::PageClassifier(std::optional<Url> frontend, std::vector<std::string> registered_schemes)
    : frontend_(std::move(frontend)), registered_schemes_(std::move(registered_schemes)) {}

// Registered schemes are compared as written with the parsed, lower-case scheme, so they must be
// given in lower case.
bool PageClassifier::is_local(const Url& page) const {
  if (std::ranges::find(registered_schemes_, page.scheme) != registered_schemes_.end()) return true;
  // Pages without a host (data:, javascript:, about:) never count as the application's own.
  if (page.host.empty()) return false;
  return frontend_ && page.scheme == frontend_->scheme && page.host == frontend_->host && page.port == frontend_->port;
}

bool PageClassifier::is_local(std::string_view page_url) const {
  const auto page = parse_url(page_url);
  return page && is_local(*page);
}

Origin PageClassifier::classify(std::string_view page_url) const {
  auto page = parse_url(page_url);
  // An address that does not parse counts as remote and carries no parsed form, so no access entry
  // can fit it.
  if (!page) return Origin::remote(std::string(page_url));
  if (is_local(*page)) return Origin::local();
  return Origin::remote(std::string(page_url), std::move(*page));
}

std::expected<void, std::string> check_command(const RuntimeAuthority& authority, const PageClassifier& classifier,
                                               std::string_view key, std::string_view window, std::string_view webview,
                                               std::string_view page_url) {
  return authority.check(key, window, webview, classifier.classify(page_url));
}

}  // namespace webview_shell
