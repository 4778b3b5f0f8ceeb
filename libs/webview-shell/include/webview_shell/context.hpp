#pragma once
// Everything compiled into an application that the shell takes over at start-up: configuration,
// icons, embedded assets, package information and the runtime access authority.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview_shell/access.hpp"
#include "webview_shell/semver.hpp"
#include "webview_shell/url.hpp"

namespace webview_shell {

// What a window loads: a page relative to the front-end address, or an external address.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string app_path = "index.html";  // Kind::App
  Url external;                         // Kind::External

  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path), {}}; }
  static WebviewUrl external_url(Url url) { return {Kind::External, {}, std::move(url)}; }
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// A window the shell may create from the configuration. Defaults are the shell's.
struct WindowConfig {
  std::string label = "main";
  bool create = true;  // created by the shell when the event loop is ready
  WebviewUrl url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool drag_drop_enabled = true;  // the shell's native drop handling
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false, hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool use_https_scheme = false, javascript_disabled = false;
  bool disable_input_accessory_view = false;
  bool allow_link_preview = true, form_autofill = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> user_agent, window_classname, tabbing_identifier;
  std::optional<std::string> additional_browser_args, parent, proxy_url, data_directory;
};

struct AppSwitches {
  std::optional<std::string> tray_icon;  // configured tray icon path; none here
  bool private_window_api = false;       // transparent web views, web full-screen interface
  bool with_global_api = false;          // inject a global interface object into pages
  bool enable_gtk_app_id = false;
};

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

enum class IsolationPattern { None };

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocol asset_protocol;
  IsolationPattern pattern = IsolationPattern::None;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;
};

struct BuildConfig {
  std::optional<Url> frontend_url;  // pages under it count as the application's own
  std::optional<Url> dev_url;
  std::optional<std::string> runner, before_dev_command, before_build_command, before_bundle_command;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct BundleConfig {
  std::vector<std::string> icons;
  // Per-platform packaging settings (desktop entry for Linux and the like), key -> value.
  std::map<std::string, std::map<std::string, std::string>> platform_sections;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  AppSwitches app;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::ordered_json> plugins;  // plugin name -> its configuration

  // plugins["deep-link"]["desktop"]["schemes"], empty when absent.
  std::vector<std::string> deep_link_schemes() const;
};

// An RGBA image, rows from the top; the pixels are referenced, not owned.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the build package's name
};

// Files embedded into the program for its pages, with their content-security hashes.
struct EmbeddedAssets {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes;
};

class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(EmbeddedAssets assets) : assets_(std::move(assets)) {}
  std::optional<std::span<const std::uint8_t>> get(std::string_view path) const;
  const EmbeddedAssets& assets() const { return assets_; }

 private:
  EmbeddedAssets assets_;
};

struct AppContext {
  AppConfig config;
  AssetProvider assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  PackageInfo package_info;
  RuntimeAuthority runtime_authority;
  std::vector<std::string> plugin_global_scripts;
};

}  // namespace webview_shell
