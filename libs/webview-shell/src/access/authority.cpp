/*
 * Decides at call time whether a page may run a command, using the allow and deny entries resolved
 * beforehand from the capabilities. A check first asks whether the key needs an entry at all, then
 * looks up both lists and filters them by origin, window and web view. A fitting denial outweighs
 * any number of fitting grants.
 */
#include "webview_shell/access.hpp"

namespace webview_shell {
namespace {

// An empty pattern list matches no label, so an entry with neither window nor web-view patterns
// never applies.
bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

// Entries of `list` that fit the request's origin, window and web view.
std::vector<const ResolvedCommand*> fitting(const std::vector<ResolvedCommand>& list, std::string_view window,
                                            std::string_view webview, const Origin& origin,
                                            const std::optional<Url>& page) {
  std::vector<const ResolvedCommand*> kept;
  for (const auto& entry : list) {
    if (entry.context != origin.context) continue;
    // A remote entry needs both a parsed page address and a URL pattern that matches it; if either
    // is absent the entry is skipped.
    if (entry.context == ExecutionContext::Remote && !(page && entry.url_pattern && entry.url_pattern->matches(*page)))
      continue;
    // One matching label is enough: an entry for window "main" also covers a web view of another
    // name inside that window.
    if (any_matches(entry.webviews, webview) || any_matches(entry.windows, window)) kept.push_back(&entry);
  }
  return kept;
}

}  // namespace

RuntimeAuthority::RuntimeAuthority(AccessTable acl, ResolvedCapability resolved)
    : acl_(std::move(acl)), resolved_(std::move(resolved)) {}

// The pointers returned refer to entries inside `resolved_`, so they must not outlive this object.
// A result that is present holds at least one entry; refusal is nullopt, not an empty list.
std::optional<std::vector<const ResolvedCommand*>> RuntimeAuthority::resolve_access(std::string_view key,
                                                                                    std::string_view window,
                                                                                    std::string_view webview,
                                                                                    const Origin& origin) const {
  const auto allowed = resolved_.allowed_commands.find(key);
  const auto denied = resolved_.denied_commands.find(key);
  if (allowed == resolved_.allowed_commands.end()) return std::nullopt;

  // A remote page's address is parsed once; an address that does not parse fits no entry.
  std::optional<Url> page;
  if (origin.context == ExecutionContext::Remote) {
    if (origin.parsed) page = origin.parsed;
    else if (auto parsed = parse_url(origin.url)) page = std::move(*parsed);
  }

  // Denials are filtered by the same origin and labels as grants, so one written for local pages
  // does not block a remote page.
  if (denied != resolved_.denied_commands.end() && !fitting(denied->second, window, webview, origin, page).empty())
    return std::nullopt;
  auto kept = fitting(allowed->second, window, webview, origin, page);
  if (kept.empty()) return std::nullopt;
  return kept;
}

// An application command called from a local page passes without any entry while the table has no
// application manifest; plugin keys and remote pages are always checked.
bool RuntimeAuthority::requires_check(std::string_view key, const Origin& origin) const {
  return key.starts_with("plugin:") || resolved_.has_app_acl || origin.context == ExecutionContext::Remote;
}

std::expected<void, std::string> RuntimeAuthority::check(std::string_view key, std::string_view window,
                                                         std::string_view webview, const Origin& origin) const {
  if (!requires_check(key, origin)) return {};
  if (!resolve_access(key, window, webview, origin)) return std::unexpected(refusal_text(key));
  return {};
}

}  // namespace webview_shell
