// The configuration, package information and assets of the built context.
#include <gtest/gtest.h>

#include "manifest_parts.hpp"
#include "quillora_config/context.hpp"

namespace quillora::config {
namespace {

using webview_shell::AppContext;

// Built on the first call and shared from then on, so the tests that call it look at one and the
// same object. A failed build prints its error as a test failure first and then ends the process,
// because there is no context to return.
const AppContext& context() {
  static const AppContext built = [] {
    auto result = build_context(embedded_assets());
    if (!result) {
      ADD_FAILURE() << result.error();
      std::abort();
    }
    // The result is a local of the lambda, so the context is moved out of it.
    return std::move(*result);
  }();
  return built;
}

TEST(AppConfig, Identity) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Quillora");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(quillora::config::version(), config.version);  // the accessor reads the same source
  EXPECT_EQ(config.identifier, "io.quillora.desktop");
  EXPECT_FALSE(config.main_binary_name);
}

TEST(AppConfig, ExactlyOneMainWindowWithItsSettings) {
  const auto& windows = context().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& main = windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  // The kind is asserted before the lines below read the external address.
  ASSERT_EQ(main.url.kind, webview_shell::WebviewUrl::Kind::External);
  EXPECT_EQ(main.url.external.href(), web_base_url());
  // The grant tests cut the last character off the base address to get the bare origin, so that
  // character has to be this slash.
  EXPECT_TRUE(main.url.external.href().ends_with("/"));
  EXPECT_EQ(main.url.external.scheme, "https");
  EXPECT_EQ(main.title, "Quillora");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width);
  EXPECT_FALSE(main.max_height);
  EXPECT_FALSE(main.x);
  EXPECT_FALSE(main.y);
  EXPECT_FALSE(main.center);
  EXPECT_FALSE(main.drag_drop_enabled);
  // Everything else is the shell's default.
  webview_shell::WindowConfig defaults;
  // This flag is compared with a default-constructed window. The flags below are held to literal
  // values, so a configuration that follows a changed shell default would fail there.
  EXPECT_EQ(main.resizable, defaults.resizable);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.focus && main.visible && main.decorations && main.shadow);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.always_on_top || main.always_on_bottom ||
               main.skip_taskbar || main.incognito);
  EXPECT_TRUE(main.allow_link_preview && main.form_autofill);
  EXPECT_EQ(main.title_bar_style, webview_shell::TitleBarStyle::Visible);
  EXPECT_FALSE(main.user_agent);
  // The capability grants commands to these two labels as well, yet neither may appear among the
  // windows listed in the configuration.
  for (const auto& window : windows) {
    EXPECT_NE(window.label, "scratchpad");
    EXPECT_NE(window.label, "huddle-toast");
  }
}

TEST(AppConfig, SwitchesSecurityAndBuild) {
  const auto& config = context().config;
  EXPECT_FALSE(config.app.tray_icon);
  EXPECT_TRUE(config.app.private_window_api);
  EXPECT_FALSE(config.app.with_global_api);
  EXPECT_FALSE(config.app.enable_gtk_app_id);
  EXPECT_FALSE(config.security.csp);
  EXPECT_FALSE(config.security.dev_csp);
  EXPECT_TRUE(config.security.headers.empty());
  EXPECT_FALSE(config.security.asset_protocol.enabled);
  EXPECT_TRUE(config.security.asset_protocol.scope.empty());
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_TRUE(config.security.capabilities.empty());
  ASSERT_TRUE(config.build.frontend_url);
  // The classifier in the grant tests takes the front-end address as the local one, so the main
  // window's own page counts as local only while the two addresses agree.
  EXPECT_EQ(config.build.frontend_url->href(), config.windows.front().url.external.href());
  EXPECT_FALSE(config.build.dev_url);
  EXPECT_FALSE(config.build.remove_unused_commands);
  // The comparison is ordered: three PNG files, then icns, then ico, the same order in which the
  // icon tests index the generated files.
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
}

TEST(AppConfig, DeepLinkKnowsOnlyTheQuilloraScheme) {
  const auto& config = context().config;
  ASSERT_EQ(config.plugins.size(), 1u);
  // Comparing the whole dumped text also catches an extra key or a second scheme.
  EXPECT_EQ(config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["quillora"]}})");
  EXPECT_EQ(config.deep_link_schemes(), std::vector<std::string>{"quillora"});
}

TEST(PackageInfo, NameVersionAndAuthors) {
  const auto& package = context().package_info;
  EXPECT_EQ(package.name, context().config.product_name);
  EXPECT_EQ(package.version, (webview_shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.version.to_string(), "0.1.0");
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.crate_name, "app");
  EXPECT_FALSE(package.description.empty());
}

TEST(AppContext, NoAssetsIconsOrScriptsBeyondTheWindowIcon) {
  const auto& ctx = context();
  // The window loads an external address, so even the paths that commonly lead to an index page
  // must find nothing here.
  for (const char* path : {"", "/", "index.html", "/index.html", "../etc/passwd"})
    EXPECT_FALSE(ctx.assets.get(path)) << path;
  EXPECT_TRUE(ctx.assets.assets().files.empty());
  EXPECT_TRUE(ctx.assets.assets().global_csp_hashes.empty());
  EXPECT_TRUE(ctx.assets.assets().page_csp_hashes.empty());
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_TRUE(ctx.plugin_global_scripts.empty());
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 by 32 pixels with four bytes each make 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

// The access table and grant table as comparable text: every manifest with its permissions and
// default set, every granted or refused command key with its entries.
nlohmann::json describe(const webview_shell::RuntimeAuthority& authority) {
  // Only what is copied into this JSON takes part in the comparison. Windows and webviews, for
  // example, enter as counts and not by their patterns.
  nlohmann::json out;
  for (const auto& [key, manifest] : authority.acl()) {
    // Indexing creates the entry, so a manifest without permissions or a default set still shows
    // up by its key.
    auto& m = out["acl"][key];
    for (const auto& [id, permission] : manifest.permissions)
      m["permissions"][id] = {permission.commands_allow, permission.commands_deny};
    // Without a default set the key is left out, which keeps "no set" distinct from "an empty
    // set".
    if (manifest.default_set) m["default"] = manifest.default_set->permissions;
  }
  const auto& resolved = authority.resolved();
  for (const auto* table : {&resolved.allowed_commands, &resolved.denied_commands}) {
    // The table's address tells which of the two the loop is on. An empty table still leaves its
    // name in the output.
    auto& t = out[table == &resolved.allowed_commands ? "allowed" : "denied"];
    for (const auto& [key, entries] : *table) {
      // Set to an array first, so a key without entries reads as [] and not as null.
      t[key] = nlohmann::json::array();
      // A local entry for three windows becomes [true, false, 3, 0], its remote counterpart
      // [false, true, 3, 0].
      for (const auto& e : entries)
        t[key].push_back({e.context == webview_shell::ExecutionContext::Local, e.url_pattern.has_value(),
                          e.windows.size(), e.webviews.size()});
    }
  }
  return out;
}

TEST(AppContext, EveryBuildGivesTheSameContext) {
  const auto again = build_context(embedded_assets());
  ASSERT_TRUE(again);
  EXPECT_EQ(describe(again->runtime_authority), describe(context().runtime_authority));
  // The window icon is referenced from constant data, not copied.
  EXPECT_EQ(again->default_window_icon.rgba.data(), context().default_window_icon.rgba.data());
}

}  // namespace
}  // namespace quillora::config

namespace quillora::config {
namespace {

TEST(AppConfig, AFailedParseIsAnErrorCarryingTheParserMessage) {
  // Four ways to fail: nothing at all, a blank in the host, an empty host, and text without a
  // scheme.
  for (const char* base : {"", "https://bad host/", "https:///", "no scheme"}) {
    const auto config = build_app_config(base);
    ASSERT_FALSE(config) << base;
    EXPECT_TRUE(config.error().starts_with("main window address: ")) << config.error();
    // A text longer than the prefix shows that the parser's own message follows it.
    EXPECT_GT(config.error().size(), std::string_view("main window address: ").size());
  }
  // A numeric host with an explicit port builds, so the function is not tied to the built-in base
  // address.
  EXPECT_TRUE(build_app_config("https://127.0.0.1:8443/"));
}

}  // namespace
}  // namespace quillora::config
