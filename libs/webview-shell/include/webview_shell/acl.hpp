#pragma once
// Permission manifests: what each module or plugin of the shell (and the application itself)
// declares about its commands, keyed by manifest name in the access table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webview_shell {

// Manifest key reserved for the application's own commands; their command keys carry no
// "plugin:" prefix.
inline constexpr std::string_view APP_ACL_KEY = "__app-acl__";

struct Scopes {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
  bool operator==(const Scopes&) const = default;
};

struct Permission {
  std::optional<std::uint64_t> version;  // positive when present
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  Scopes scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
};

// A named list of permissions; a member is an identifier of the same manifest or
// "<manifest key>:<set identifier>" of another one.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;         // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;  // further sets, by identifier
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifests by key ("__app-acl__", "core", "core:window", "deep-link", ...), byte order.
using AccessTable = std::map<std::string, Manifest, std::less<>>;

// The permission identifier part for a command: "_" becomes "-".
std::string permission_name(std::string_view command);

// A manifest with exactly an "allow-" and a "deny-" permission for each command, and a default
// set of the allow- permissions of `default_commands` in the given order (none when
// `with_default` is false).
Manifest make_command_manifest(const std::vector<std::string_view>& commands, bool with_default,
                               const std::vector<std::string_view>& default_commands);

}  // namespace webview_shell
