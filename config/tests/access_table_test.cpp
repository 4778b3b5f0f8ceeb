// The access table: the application's manifest and the shell's module and plugin manifests.
#include <gtest/gtest.h>

#include <algorithm>

#include "quillora_config/context.hpp"

namespace quillora::config {
namespace {

// Builds the context once for all the tests here and returns its table by reference; the static
// keeps that table alive between calls. A failed build aborts the whole run, since every test
// reads the table.
const webview_shell::AccessTable& acl() {
  static const auto built = build_context(embedded_assets());
  if (!built) std::abort();
  return built->runtime_authority.acl();
}

TEST(AccessTable, FourteenManifestsInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : acl()) keys.push_back(key);
  // Comparing whole vectors fixes the order as well as the set of keys. The underscore sorts
  // before lower-case letters, which puts __app-acl__ first, and core comes before core:app
  // because it is a prefix of it.
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                            "deep-link", "log", "shell"}));
}

// The expected size of one manifest. Allow and deny entries are counted together, so permissions
// is twice the number of commands: 8 for the four commands of deep-link.
struct ManifestShape {
  const char* key;
  std::size_t permissions;
  int default_members;  // -1: no default set
};

TEST(AccessTable, PermissionCountsAndDefaultSets) {
  const ManifestShape shapes[] = {{"__app-acl__", 28, -1}, {"core", 0, 9},           {"core:app", 30, 8},
                                  {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
                                  {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
                                  {"core:webview", 36, 4}, {"core:window", 156, 28}, {"deep-link", 8, 1},
                                  {"log", 2, 1},           {"shell", 10, 1}};
  for (const auto& shape : shapes) {
    const auto& manifest = acl().at(shape.key);
    EXPECT_EQ(manifest.permissions.size(), shape.permissions) << shape.key;
    if (shape.default_members < 0) {
      EXPECT_FALSE(manifest.default_set) << shape.key;
    } else {
      // An ASSERT, not an EXPECT, because the lines below dereference the optional set.
      ASSERT_TRUE(manifest.default_set) << shape.key;
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), std::size_t(shape.default_members)) << shape.key;
    }
    EXPECT_TRUE(manifest.permission_sets.empty()) << shape.key;
    EXPECT_FALSE(manifest.global_scope_schema) << shape.key;
  }
}

// The core manifest has no permissions of its own: its default set refers to the default sets of
// the nine modules. The comparison is order-sensitive, and the expected order is not alphabetical.
TEST(AccessTable, CoreDefaultNamesTheModuleSetsInOrder) {
  EXPECT_EQ(acl().at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(AccessTable, EveryPermissionIsAnAllowOrDenyOfOneCommand) {
  for (const auto& [key, manifest] : acl()) {
    std::size_t allows = 0;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      EXPECT_FALSE(permission.description) << id;
      EXPECT_FALSE(permission.version) << id;
      EXPECT_FALSE(permission.platforms) << id;
      EXPECT_FALSE(permission.scope.allow || permission.scope.deny) << id;
      // Picks the list that must hold the command and the one that must be empty. Whatever is not
      // allow- is treated as deny- from here on, so an identifier with neither prefix ends the
      // test first.
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      const auto& named = allow ? permission.commands_allow : permission.commands_deny;
      const auto& other = allow ? permission.commands_deny : permission.commands_allow;
      // Must stop the test on failure, since the checks below call front() on this list.
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      // Cuts off the prefix, 6 characters for allow- and 5 for deny-, and compares the rest with
      // the name derived from the command: deny-start-capture leaves start-capture, which comes
      // from start_capture.
      EXPECT_EQ(id.substr(allow ? 6 : 5), webview_shell::permission_name(named.front()));
      // Hyphens stand for underscores in identifiers, so a hyphen in a command's own name would
      // make the two spellings impossible to tell apart.
      EXPECT_EQ(named.front().find('-'), std::string::npos) << id;
      if (allow) {
        ++allows;
        EXPECT_TRUE(manifest.permissions.contains("deny-" + id.substr(6))) << id;
      }
    }
    // Ordered by identifier, so every allow- precedes every deny-.
    std::size_t index = 0;
    // The first pass counted the allows, so position alone decides here: with 14 of them, indexes
    // 0 to 13 must start with allow- and 14 to 27 must not.
    for (const auto& [id, permission] : manifest.permissions)
      EXPECT_EQ(id.starts_with("allow-"), index++ < allows) << key << " " << id;
    // core is left out because its default set names the sets of other manifests, such as
    // core:path:default, and not allow- entries of its own.
    if (manifest.default_set && key != "core") {
      for (const auto& member : manifest.default_set->permissions) {
        EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
}

TEST(AccessTable, ApplicationManifest) {
  const auto& app = acl().at("__app-acl__");
  std::vector<std::string> allowed;
  // Deny entries have an empty commands_allow and drop out, so each command is listed once, in the
  // order of its identifier.
  for (const auto& [id, permission] : app.permissions)
    if (!permission.commands_allow.empty()) allowed.push_back(permission.commands_allow.front());
  EXPECT_EQ(allowed,
            (std::vector<std::string>{
                "acknowledge_huddle_prompt", "check_accessibility_permission", "check_microphone_permission",
                "get_capture_permission_state", "get_capture_state", "get_huddle_state", "open_scratchpad",
                "open_scratchpad_top_right", "request_accessibility_permission", "request_capture_permissions",
                "request_microphone_permission", "set_huddle_detection_enabled", "start_capture", "stop_capture"}));
  EXPECT_EQ(app.permissions.at("allow-open-scratchpad-top-right").commands_allow,
            std::vector<std::string>{"open_scratchpad_top_right"});
  EXPECT_EQ(app.permissions.at("deny-start-capture").commands_deny, std::vector<std::string>{"start_capture"});
}

TEST(AccessTable, ModuleCommandsOutsideTheDefaultSets) {
  // Reads a manifest's commands off its allow entries, in identifier order, so the exact
  // comparisons below depend on that order too.
  const auto commands_of = [](const char* key) {
    std::vector<std::string> out;
    for (const auto& [id, permission] : acl().at(key).permissions)
      if (!permission.commands_allow.empty()) out.push_back(permission.commands_allow.front());
    return out;
  };
  EXPECT_EQ(commands_of("core:path"), (std::vector<std::string>{"basename", "dirname", "extname", "is_absolute", "join",
                                                                "normalize", "resolve", "resolve_directory"}));
  EXPECT_EQ(commands_of("deep-link"),
            (std::vector<std::string>{"get_current", "is_registered", "register", "unregister"}));
  EXPECT_EQ(commands_of("shell"), (std::vector<std::string>{"execute", "kill", "open", "spawn", "stdin_write"}));
  EXPECT_EQ(commands_of("log"), std::vector<std::string>{"log"});
  EXPECT_EQ(commands_of("core:resources"), std::vector<std::string>{"close"});
  // core:window and core:app are checked only for selected commands; their full sizes, 156 and 30
  // permissions, are pinned by PermissionCountsAndDefaultSets.
  const auto window = commands_of("core:window");
  for (const char* command : {"close", "create", "set_size", "destroy", "unminimize", "show"})
    EXPECT_TRUE(std::ranges::find(window, command) != window.end()) << command;
  // close is a window command outside the default set, so core:default does not bring it in and
  // app_capability has to list core:window:allow-close by itself.
  const auto& window_default = acl().at("core:window").default_set->permissions;
  EXPECT_TRUE(std::ranges::find(window_default, "allow-close") == window_default.end());
  const auto app = commands_of("core:app");
  for (const char* command : {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                              "remove_data_store", "set_app_theme", "set_dock_visibility", "shell_version"})
    EXPECT_TRUE(std::ranges::find(app, command) != app.end()) << command;
}

}  // namespace
}  // namespace quillora::config
