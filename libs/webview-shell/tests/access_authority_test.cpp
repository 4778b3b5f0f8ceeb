// The access test on small hand-made tables: origins, windows, web views, refusals, and the
// local-or-remote classification of the calling page.
#include <gtest/gtest.h>

#include "webview_shell/access.hpp"
#include "webview_shell/builtin_manifests.hpp"
#include "webview_shell/page_origin.hpp"

namespace webview_shell {
namespace {

AccessTable demo_table() {
  AccessTable table;
  table.emplace(std::string(APP_ACL_KEY), make_command_manifest({"do_it", "other"}, false, {}));
  table.emplace("core:window", make_command_manifest({"close", "create", "title"}, true, {"title"}));
  Manifest core;
  core.default_set = PermissionSet{"default", "", {"core:window:default"}};
  table.emplace("core", std::move(core));
  return table;
}

CapabilitySpec spec(std::vector<std::string> permissions, bool local = true,
                    std::vector<std::string> remote = {"https://app.example"}) {
  CapabilitySpec cap;
  cap.windows = {"main", "tool-*"};
  cap.local = local;
  cap.remote_urls = std::move(remote);
  cap.permissions = std::move(permissions);
  return cap;
}

TEST(ResolveCapabilities, FollowsSetsAcrossManifests) {
  const auto table = demo_table();
  const auto resolved = resolve_capabilities(table, {spec({"core:default", "allow-do-it"})});
  ASSERT_TRUE(resolved) << resolved.error();
  std::vector<std::string> keys;
  for (const auto& [key, entries] : resolved->allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"do_it", "plugin:window|title"}));
  EXPECT_TRUE(resolved->denied_commands.empty());
  EXPECT_TRUE(resolved->has_app_acl);
  const auto& entries = resolved->allowed_commands.at("do_it");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].context, ExecutionContext::Local);
  EXPECT_FALSE(entries[0].url_pattern);
  EXPECT_EQ(entries[1].context, ExecutionContext::Remote);
  EXPECT_EQ(entries[1].url_pattern->source(), "https://app.example");
}

TEST(ResolveCapabilities, FailsOnUnknownReferencesAndBadPatterns) {
  const auto table = demo_table();
  EXPECT_FALSE(resolve_capabilities(table, {spec({"allow-nothing"})}));
  EXPECT_FALSE(resolve_capabilities(table, {spec({"nope:default"})}));
  EXPECT_FALSE(resolve_capabilities(table, {spec({"allow-do-it"}, true, {"not a url"})}));
  auto bad_window = spec({"allow-do-it"});
  bad_window.windows = {"[main"};
  const auto failed = resolve_capabilities(table, {bad_window});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("[main"), std::string::npos);
}

TEST(ResolveCapabilities, RefusesScopedPermissions) {
  auto table = demo_table();
  table.at("core:window").permissions.at("allow-close").scope.allow =
      std::vector<nlohmann::json>{nlohmann::json{{"path", "*"}}};
  EXPECT_FALSE(resolve_capabilities(table, {spec({"core:window:allow-close"})}));
}

struct AccessCase {
  const char* name;
  const char* key;
  const char* window;
  const char* webview;
  Origin origin;
  bool admitted;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class DemoAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(DemoAccess, Decides) {
  const auto table = demo_table();
  auto resolved = resolve_capabilities(table, {spec({"core:default", "allow-do-it", "core:window:deny-title"}, true)});
  ASSERT_TRUE(resolved);
  // The deny- permission lands in the refusal table and wins over the grant.
  ASSERT_TRUE(resolved->denied_commands.contains("plugin:window|title"));
  const RuntimeAuthority authority(table, std::move(*resolved));
  const auto& c = GetParam();
  const auto result = authority.check(c.key, c.window, c.webview, c.origin);
  EXPECT_EQ(result.has_value(), c.admitted) << c.name;
  if (!c.admitted) {
    EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoAccess,
    ::testing::Values(
        AccessCase{"local main", "do_it", "main", "main", Origin::local(), true},
        AccessCase{"wildcard window", "do_it", "tool-7", "x", Origin::local(), true},
        AccessCase{"other window", "do_it", "settings", "settings", Origin::local(), false},
        AccessCase{"remote origin", "do_it", "main", "main", Origin::remote("https://app.example/deep?q#f"), true},
        AccessCase{"remote other host", "do_it", "main", "main", Origin::remote("https://evil.example/"), false},
        AccessCase{"remote garbage", "do_it", "main", "main", Origin::remote("%%%"), false},
        AccessCase{"ungranted app command", "other", "main", "main", Origin::local(), false},
        AccessCase{"denied beats granted", "plugin:window|title", "main", "main", Origin::local(), false},
        AccessCase{"outside default set", "plugin:window|create", "main", "main", Origin::local(), false},
        AccessCase{"unknown key", "plugin:nope|x", "main", "main", Origin::local(), false},
        AccessCase{"key case", "DO_IT", "main", "main", Origin::local(), false},
        AccessCase{"key prefix", "do_i", "main", "main", Origin::local(), false},
        AccessCase{"empty key", "", "main", "main", Origin::local(), false}),
    [](const ::testing::TestParamInfo<AccessCase>& param_info) {
      std::string name = param_info.param.name;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(RuntimeAuthority, WebviewPatternAloneAdmits) {
  const auto table = demo_table();
  auto cap = spec({"allow-do-it"});
  cap.windows.clear();
  cap.webviews = {"panel"};
  auto resolved = resolve_capabilities(table, {cap});
  ASSERT_TRUE(resolved);
  const RuntimeAuthority authority(table, std::move(*resolved));
  EXPECT_TRUE(authority.resolve_access("do_it", "anything", "panel", Origin::local()));
  EXPECT_FALSE(authority.resolve_access("do_it", "panel", "anything", Origin::local()));
}

TEST(RuntimeAuthority, AppCommandsOfLocalPagesGoUntestedOnlyWithoutAppAcl) {
  AccessTable table;
  table.emplace("core:window", make_command_manifest({"close"}, true, {"close"}));
  auto resolved = resolve_capabilities(table, {spec({"core:window:default"})});
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->has_app_acl);
  const RuntimeAuthority authority(table, std::move(*resolved));
  EXPECT_TRUE(authority.check("anything", "any", "any", Origin::local()));
  EXPECT_FALSE(authority.check("anything", "any", "any", Origin::remote("https://app.example/")));
  EXPECT_FALSE(authority.check("plugin:window|close", "other", "other", Origin::local()));
}

TEST(BuiltinManifests, CommandKeysAndSets) {
  AccessTable table;
  insert_builtin_manifests(table);
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key(APP_ACL_KEY, "start_capture"), "start_capture");
  // Every module's listed default commands are its own commands.
  for (const auto& module : builtin_modules())
    for (const auto command : module.default_commands)
      EXPECT_TRUE(table.at(std::string(module.manifest_key)).permissions.contains("allow-" + permission_name(command)))
          << module.manifest_key << " " << command;
}

struct ClassifyCase {
  const char* url;
  bool local;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, LocalOnlyForTheFrontendOriginAndOwnSchemes) {
  const PageClassifier classifier(*parse_url("https://app.example/"), {"shell-asset"});
  EXPECT_EQ(classifier.is_local(GetParam().url), GetParam().local) << GetParam().url;
  const auto origin = classifier.classify(GetParam().url);
  EXPECT_EQ(origin.context == ExecutionContext::Local, GetParam().local);
  if (!GetParam().local) {
    EXPECT_EQ(origin.url, GetParam().url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classify,
    ::testing::Values(
        ClassifyCase{"https://app.example/", true}, ClassifyCase{"https://app.example/deep/path?q=1#f", true},
        ClassifyCase{"https://APP.example:443/", true}, ClassifyCase{"https://app.example/?p=50%#100%", true},
        ClassifyCase{"https://app.example:8443/", false}, ClassifyCase{"http://app.example/", false},
        ClassifyCase{"wss://app.example/", false}, ClassifyCase{"https://app.example.evil/", false},
        ClassifyCase{"https://evil.example/app.example", false},
        ClassifyCase{"https://app.example@evil.example/", false}, ClassifyCase{"shell-asset://anything/x", true},
        ClassifyCase{"app://app.example/", false}, ClassifyCase{"javascript:alert(1)", false},
        ClassifyCase{"data:text/html,hi", false}, ClassifyCase{"about:blank", false}, ClassifyCase{"", false},
        ClassifyCase{"https://app.example\\/", false}));

TEST(PageClassifier, WithoutFrontendOnlyOwnSchemesAreLocal) {
  const PageClassifier classifier(std::nullopt, {"shell-asset"});
  EXPECT_TRUE(classifier.is_local("shell-asset://localhost/x"));
  EXPECT_FALSE(classifier.is_local("https://app.example/"));
  EXPECT_FALSE(classifier.is_local("https://localhost/"));
}

}  // namespace
}  // namespace webview_shell
