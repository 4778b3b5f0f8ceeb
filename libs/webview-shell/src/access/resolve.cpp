/*
 * Turns capabilities, which refer to permissions by name, into lists of allow and deny entries per
 * command key that the authority can search at call time. References are first expanded through
 * the manifests' sets into single permissions, whose commands are gathered into sorted sets
 * without duplicates. Each resulting key then receives the capability's entries, one for local
 * pages and one per remote URL. The first error abandons the whole result.
 */
#include "webview_shell/access.hpp"

#include <set>

namespace webview_shell {
namespace {

struct ResolvedPermission {
  std::string manifest_key;
  // Points into the access table, which must stay unchanged while the permissions are being
  // resolved.
  const Permission* permission;
};

// Stops sets that contain each other from recursing for ever; the reference in a capability is
// depth 0, so depth 16 is still accepted.
constexpr int MAX_SET_DEPTH = 16;

std::expected<void, std::string> resolve_reference(const AccessTable& table, std::string_view reference,
                                                   std::string_view context_key, int depth,
                                                   std::vector<ResolvedPermission>& out) {
  if (depth > MAX_SET_DEPTH) return std::unexpected("permission sets nested too deeply at " + std::string(reference));
  // A reference without a colon stays in the manifest it was found in: "allow-name" inside the
  // default set of "core:app" means that module's permission. At the top level the context is the
  // application's own manifest.
  std::string_view key = context_key;
  std::string_view identifier = reference;
  // The last colon separates, because manifest keys may contain one: "core:window:allow-close"
  // gives "core:window" and "allow-close".
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  const auto manifest = table.find(key);
  if (manifest == table.end())
    return std::unexpected("unknown permission manifest " + std::string(key) + " in " + std::string(reference));
  const auto resolve_set = [&](const PermissionSet& set) -> std::expected<void, std::string> {
    for (const auto& member : set.permissions)
      if (auto ok = resolve_reference(table, member, key, depth + 1, out); !ok) return ok;
    return {};
  };
  // Handled before the maps are searched, so a set or permission stored there under the name
  // "default" is not reached. Likewise a named set takes precedence over a permission of the same
  // name.
  if (identifier == "default") {
    if (!manifest->second.default_set) return std::unexpected("manifest " + std::string(key) + " has no default set");
    return resolve_set(*manifest->second.default_set);
  }
  if (const auto set = manifest->second.permission_sets.find(std::string(identifier));
      set != manifest->second.permission_sets.end())
    return resolve_set(set->second);
  const auto permission = manifest->second.permissions.find(std::string(identifier));
  if (permission == manifest->second.permissions.end())
    return std::unexpected("unknown permission " + std::string(reference));
  out.push_back({std::string(key), &permission->second});
  return {};
}

std::expected<std::vector<WildcardPattern>, std::string> compile_labels(const std::vector<std::string>& texts) {
  std::vector<WildcardPattern> patterns;
  patterns.reserve(texts.size());
  for (const auto& text : texts) {
    auto pattern = WildcardPattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// The local entry first, then one remote entry per URL; each compiles its own patterns.
std::expected<std::vector<ResolvedCommand>, std::string> make_entries(const CapabilitySpec& cap) {
  // A capability with three remote URLs and local access yields four entries; one with neither
  // yields none, and its commands then match no request.
  std::vector<ResolvedCommand> entries;
  const auto make = [&](ExecutionContext context, std::optional<UrlPattern> url) -> std::expected<void, std::string> {
    auto windows = compile_labels(cap.windows);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = compile_labels(cap.webviews);
    if (!webviews) return std::unexpected(webviews.error());
    entries.push_back({context, std::move(url), std::move(*windows), std::move(*webviews), {}});
    return {};
  };
  if (cap.local)
    if (auto ok = make(ExecutionContext::Local, std::nullopt); !ok) return std::unexpected(ok.error());
  for (const auto& source : cap.remote_urls) {
    auto pattern = UrlPattern::compile(source);
    if (!pattern) return std::unexpected("remote URL pattern " + source + ": " + pattern.error());
    if (auto ok = make(ExecutionContext::Remote, std::move(*pattern)); !ok) return std::unexpected(ok.error());
  }
  return entries;
}

}  // namespace

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == APP_ACL_KEY) return std::string(command);
  std::string_view module = manifest_key;
  // Five is the length of "core:", so "core:window" with set_title becomes
  // "plugin:window|set_title", while "shell" with open becomes "plugin:shell|open".
  if (module.starts_with("core:")) module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

std::expected<ResolvedCapability, std::string> resolve_capabilities(const AccessTable& table,
                                                                    const std::vector<CapabilitySpec>& capabilities) {
  ResolvedCapability resolved;
  // The mere presence of an application manifest makes the application's own commands subject to
  // checks on local pages too.
  resolved.has_app_acl = table.contains(APP_ACL_KEY);
  for (const auto& cap : capabilities) {
    std::vector<ResolvedPermission> permissions;
    for (const auto& reference : cap.permissions)
      if (auto ok = resolve_reference(table, reference, APP_ACL_KEY, 0, permissions); !ok)
        return std::unexpected(ok.error());

    std::set<std::string> allowed;
    std::set<std::string> denied;
    for (const auto& [key, permission] : permissions) {
      // Scoped permissions would need scope tables that no handler here reads; refuse them
      // rather than grant the command without its limits.
      if (permission->scope.allow || permission->scope.deny)
        return std::unexpected("scoped permission " + permission->identifier + " of " + key + " is not supported");
      for (const auto& command : permission->commands_allow) allowed.insert(command_key(key, command));
      for (const auto& command : permission->commands_deny) denied.insert(command_key(key, command));
    }
    // Grants and denials get entries built the same way, which limits a denial to the windows, web
    // views and origins of its own capability.
    for (auto [keys, target] :
         {std::pair{&allowed, &resolved.allowed_commands}, std::pair{&denied, &resolved.denied_commands}}) {
      for (const auto& key : *keys) {
        // Built anew for each key because the entries are moved into that key's list.
        auto entries = make_entries(cap);
        if (!entries) return std::unexpected(entries.error());
        // Several capabilities may name the same command; their entries add up in one list, so a
        // request needs to fit just one of them.
        auto& list = (*target)[key];
        for (auto& entry : *entries) list.push_back(std::move(entry));
      }
    }
  }
  return resolved;
}

}  // namespace webview_shell
