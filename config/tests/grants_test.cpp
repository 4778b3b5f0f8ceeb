// The grant table and the access test of the application's capability.
#include <gtest/gtest.h>

#include <algorithm>

#include "quillora_config/context.hpp"
#include "webview_shell/page_origin.hpp"

namespace quillora::config {
namespace {

using webview_shell::ExecutionContext;
using webview_shell::Origin;

// The build result itself is the static object, so the returned reference, and those the tests
// take from it, stay valid until the process ends. A failed build aborts, as there is nothing to
// refer to.
const webview_shell::AppContext& context() {
  static const auto built = build_context(embedded_assets());
  if (!built) std::abort();
  return *built;
}

const webview_shell::ResolvedCapability& resolved() { return context().runtime_authority.resolved(); }

// The expected names, written out on their own and kept packed (one a line they would repeat the
// tables they check line for line).
// clang-format off
std::vector<std::string> expected_keys() {
  // The application's own commands are keyed by their bare names, without a prefix.
  std::vector<std::string> keys = {
      "check_accessibility_permission", "check_microphone_permission",
      "get_capture_permission_state",   "get_capture_state",
      "open_scratchpad",                "open_scratchpad_top_right",
      "request_accessibility_permission", "request_capture_permissions",
      "request_microphone_permission",  "set_huddle_detection_enabled",
      "start_capture",                  "stop_capture"};
  // Plugin commands carry their module in the key: add("shell", {"open"}) appends
  // "plugin:shell|open".
  const auto add = [&](const char* module, std::vector<const char*> commands) {
    for (const char* command : commands)
      keys.push_back("plugin:" + std::string(module) + "|" + command);
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "shell_version", "version"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
               "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
               "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
               "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
               "resolve_directory"});
  add("resources", {"close"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                  "webview_size"});
  add("window", {"activity_name", "available_monitors", "close", "current_monitor",
                 "cursor_position", "get_all_windows", "inner_position", "inner_size",
                 "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                 "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                 "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                 "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                 "scale_factor", "scene_identifier", "theme", "title"});
  add("deep-link", {"get_current"});
  add("shell", {"open"});
  // The names are grouped by module for reading, but the table is compared in byte order. Sorting
  // moves the plugin keys between "open_scratchpad_top_right" and
  // "request_accessibility_permission".
  std::ranges::sort(keys);
  return keys;
}
// clang-format on

TEST(GrantTable, ExactlyTheGrantedKeysInByteOrder) {
  // The keys are collected in the table's own order and not sorted, so the comparison checks that
  // order as well as missing or extra keys.
  std::vector<std::string> keys;
  for (const auto& [key, entries] : resolved().allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys, expected_keys());
}

TEST(GrantTable, EveryKeyHasALocalThenARemoteEntryForTheThreeWindows) {
  const std::string remote_origin(web_base_url().substr(0, web_base_url().size() - 1));
  std::size_t window_patterns = 0;
  for (const auto& [key, entries] : resolved().allowed_commands) {
    // Asserted, because both entries are indexed below.
    ASSERT_EQ(entries.size(), 2u) << key;
    EXPECT_EQ(entries[0].context, ExecutionContext::Local) << key;
    EXPECT_FALSE(entries[0].url_pattern) << key;
    EXPECT_EQ(entries[1].context, ExecutionContext::Remote) << key;
    // The pattern is optional and is dereferenced next, so its absence has to end the test here.
    ASSERT_TRUE(entries[1].url_pattern) << key;
    EXPECT_EQ(entries[1].url_pattern->source(), remote_origin) << key;
    for (const auto& entry : entries) {
      std::vector<std::string> windows;
      for (const auto& pattern : entry.windows) windows.push_back(pattern.text());
      // An ordered comparison: the patterns must come in this alphabetical order, with none
      // missing or added.
      EXPECT_EQ(windows, (std::vector<std::string>{"huddle-toast", "main", "scratchpad"})) << key;
      window_patterns += entry.windows.size();
      EXPECT_TRUE(entry.webviews.empty()) << key;
      EXPECT_FALSE(entry.scope_id) << key;
    }
  }
  // 107 keys with two entries each and three window patterns per entry: 107 * 2 * 3 = 642. A
  // command added to or removed from the grants moves this number by 6, so it has to change
  // together with expected_keys().
  EXPECT_EQ(window_patterns, 642u);
  // Guards the cut above, which removes one character: a base address ending in two slashes would
  // leave one behind.
  EXPECT_FALSE(remote_origin.ends_with("/"));
}

TEST(GrantTable, FurtherTablesEmptyAndAppPermissionFlagSet) {
  // With no denied commands, a refusal in the access tests can only come from an allow entry that
  // is absent or does not match.
  EXPECT_TRUE(resolved().denied_commands.empty());
  EXPECT_TRUE(resolved().command_scope.empty());
  EXPECT_TRUE(resolved().global_scope.empty());
  EXPECT_TRUE(resolved().has_app_acl);
}

// The page origin as the shell sees it: pages under the front-end address count as local.
webview_shell::PageClassifier classifier() {
  return webview_shell::PageClassifier(context().config.build.frontend_url, {});
}

// The path must begin with "/", since the base address loses its own slash here. app_page("/")
// gives the base address back unchanged.
std::string app_page(std::string_view path) {
  return std::string(web_base_url().substr(0, web_base_url().size() - 1)) + std::string(path);
}

// One call to the access test with its expected outcome; the name only labels a failure. Two tests
// run the same cases with different classifiers, so the outcome must hold both where the
// application's pages count as local and where only the remote entries can admit them.
struct AccessCase {
  const char* name;
  std::string key;
  std::string window;
  std::string page;
  bool admitted;
};

std::vector<AccessCase> access_cases() {
  const std::string root = app_page("/");
  std::vector<AccessCase> cases = {
      {"start from main", "start_capture", "main", root, true},
      {"start from scratchpad", "start_capture", "scratchpad", app_page("/scratchpad"), true},
      {"start from toast", "start_capture", "huddle-toast", app_page("/huddle-toast"), true},
      {"start from other label", "start_capture", "settings", root, false},
      {"start from label prefix", "start_capture", "mai", root, false},
      {"start from label in capitals", "start_capture", "MAIN", root, false},
      {"start from empty label", "start_capture", "", root, false},
      {"foreign host", "start_capture", "main", "https://evil.example/", false},
      {"plain http on the app host", "start_capture", "main", "http://" + std::string(web_base_url().substr(8)), false},
      {"other port on the app host", "start_capture", "main",
       "https://" + context().config.build.frontend_url->host + ":1/", false},
      {"deep path, query, fragment", "start_capture", "main", app_page("/notes/7/edit?tab=summary&q=%C3%A4#s-3"), true},
      // Addresses WebKit serialises with stray "%" and backslashes: every command still works.
      {"backslash in query", "plugin:event|listen", "main", app_page("/?q=a\\b"), true},
      {"backslash in fragment", "plugin:event|listen", "main", app_page("/#a\\b"), true},
      {"percent sign ending the query", "plugin:event|listen", "main", app_page("/?p=50%"), true},
      {"stray escape in query", "start_capture", "main", app_page("/?q=%zz"), true},
      {"percent sign ending the fragment", "start_capture", "main", app_page("/#100%"), true},
      {"stray escape in path", "start_capture", "scratchpad", app_page("/x%zz"), true},
      {"javascript url", "start_capture", "main", "javascript:alert(1)", false},
      {"data url", "get_capture_state", "main", "data:text/html,<script>1</script>", false},
      {"about blank", "get_capture_state", "main", "about:blank", false},
      {"empty page url", "get_capture_state", "main", "", false},
      {"get_huddle_state", "get_huddle_state", "main", root, false},
      {"acknowledge_huddle_prompt", "acknowledge_huddle_prompt", "main", root, false},
      {"window close", "plugin:window|close", "huddle-toast", root, true},
      {"window title", "plugin:window|title", "main", root, true},
      {"window create", "plugin:window|create", "main", root, false},
      {"window set_size", "plugin:window|set_size", "main", root, false},
      {"shell open", "plugin:shell|open", "main", root, true},
      {"shell execute", "plugin:shell|execute", "main", root, false},
      {"shell spawn", "plugin:shell|spawn", "main", root, false},
      {"deep-link get_current", "plugin:deep-link|get_current", "main", root, true},
      {"deep-link register", "plugin:deep-link|register", "main", root, false},
      {"log", "plugin:log|log", "main", root, false},
      {"app shell_version", "plugin:app|shell_version", "main", root, true},
      {"app set_app_theme", "plugin:app|set_app_theme", "main", root, false},
      {"webview create", "plugin:webview|create_webview_window", "main", root, false},
      {"event listen", "plugin:event|listen", "scratchpad", root, true},
      {"unknown command", "format_disk", "main", root, false},
      {"command with blank", "start_capture ", "main", root, false},
      {"command in capitals", "START_CAPTURE", "main", root, false},
      {"app command as plugin", "plugin:__app-acl__|start_capture", "main", root, false},
  };
  return cases;
}

TEST(AccessTest, TableOfCases) {
  const auto pages = classifier();
  for (const auto& c : access_cases()) {
    // The case's one label is passed for both label arguments.
    const auto result =
        webview_shell::check_command(context().runtime_authority, pages, c.key, c.window, c.window, c.page);
    // An expectation and not an assertion, so one wrong case does not hide those after it.
    EXPECT_EQ(result.has_value(), c.admitted) << c.name;
    // The error is read only when there is one. A case wrongly admitted has already failed above
    // and holds no error to compare.
    if (!c.admitted && !result) {
      // The message repeats the key exactly as it was sent, so "format_disk" gives "Command
      // format_disk not allowed by ACL".
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL") << c.name;
    }
  }
}

TEST(AccessTest, RemoteEntriesAdmitTheAppOriginWhenItIsNotCountedLocal) {
  // A shell that does not count the web application's pages as local still admits them through
  // the remote entries, and only them.
  const webview_shell::PageClassifier no_local(std::nullopt, {});
  const auto& authority = context().runtime_authority;
  for (const auto& c : access_cases()) {
    const auto result = webview_shell::check_command(authority, no_local, c.key, c.window, c.window, c.page);
    // The outcomes are those of the table test. This holds only if the remote pattern accepts the
    // same addresses as the local classification, including those with a stray "%" or a backslash.
    EXPECT_EQ(result.has_value(), c.admitted) << c.name;
  }
  // The path, query and fragment are there to show that a pattern made of the bare origin still
  // matches.
  const auto remote = Origin::remote(app_page("/a?b#c"));
  const auto entries = authority.resolve_access("start_capture", "main", "main", remote);
  ASSERT_TRUE(entries);
  // The key has a local and a remote entry, and the origin must select exactly one of them. Two
  // results here would mean that the local entry also admits remote pages.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front()->context, ExecutionContext::Remote);
  // The same command and labels with a local origin must select the other entry.
  const auto local = authority.resolve_access("start_capture", "main", "main", Origin::local());
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front()->context, ExecutionContext::Local);
}

TEST(AccessTest, DenyPermissionsDeclaredButNeverRefuse) {
  // The deny permission exists in the application's manifest, but a declaration alone refuses
  // nothing: it would have to be granted to reach the denied table, which is empty. The check
  // below therefore passes.
  EXPECT_TRUE(context().runtime_authority.acl().at("__app-acl__").permissions.contains("deny-start-capture"));
  EXPECT_TRUE(context().runtime_authority.check("start_capture", "main", "main", Origin::local()));
}

}  // namespace
}  // namespace quillora::config
