#pragma once
// The runtime access authority: decides, for every command request of a page, whether the
// capability admits it from this window, web view and page origin.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview_shell/acl.hpp"
#include "webview_shell/url_pattern.hpp"
#include "webview_shell/wildcard.hpp"

namespace webview_shell {

enum class ExecutionContext { Local, Remote };

// Where a request comes from: a page the shell counts as the application's own, or a remote
// page with its current address.
struct Origin {
  ExecutionContext context = ExecutionContext::Remote;
  std::string url;            // remote pages only
  std::optional<Url> parsed;  // the address already parsed, if the caller has it

  static Origin local() { return {ExecutionContext::Local, {}, std::nullopt}; }
  static Origin remote(std::string page_url) { return {ExecutionContext::Remote, std::move(page_url), std::nullopt}; }
  static Origin remote(std::string page_url, Url page) {
    return {ExecutionContext::Remote, std::move(page_url), std::move(page)};
  }
};

// One grant (or refusal) entry of a command key.
struct ResolvedCommand {
  ExecutionContext context = ExecutionContext::Local;
  std::optional<UrlPattern> url_pattern;  // remote entries only
  std::vector<WildcardPattern> windows;
  std::vector<WildcardPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

// Command key -> entries. Keys: application command name ("start_capture") or
// "plugin:<module>|<command>" ("plugin:window|close").
using CommandTable = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedCapability {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scope;
  std::map<std::string, ScopeValues, std::less<>> global_scope;
  bool has_app_acl = false;  // the application declares permissions for its own commands
};

// A capability as written: windows, web views, origins and permission references
// ("core:default", "core:window:allow-close", "allow-start-capture" for the app's own).
struct CapabilitySpec {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// "Command <key> not allowed by ACL"
std::string refusal_text(std::string_view command_key);

// The command key under which a manifest's command is invoked.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves the capabilities against the access table into grant and refusal tables. Every window
// and URL pattern is compiled here; a pattern that does not compile or a reference to an unknown
// permission fails the whole resolution. `has_app_acl` is set when the table holds "__app-acl__".
std::expected<ResolvedCapability, std::string> resolve_capabilities(const AccessTable& table,
                                                                    const std::vector<CapabilitySpec>& capabilities);

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;
  RuntimeAuthority(AccessTable acl, ResolvedCapability resolved);

  // The access test: the entries that admit the request, or none when it is refused.
  std::optional<std::vector<const ResolvedCommand*>> resolve_access(std::string_view command_key,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const Origin& origin) const;

  // Whether this request must pass the access test at all: every "plugin:" command, and the
  // application's own commands when the application declares permissions for them (or the
  // page is remote).
  bool requires_check(std::string_view command_key, const Origin& origin) const;

  // requires_check + resolve_access; the error is refusal_text(command_key).
  std::expected<void, std::string> check(std::string_view command_key, std::string_view window_label,
                                         std::string_view webview_label, const Origin& origin) const;

  const AccessTable& acl() const { return acl_; }
  const ResolvedCapability& resolved() const { return resolved_; }

 private:
  AccessTable acl_;
  ResolvedCapability resolved_;
};

}  // namespace webview_shell
