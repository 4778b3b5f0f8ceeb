/*
 * Fills the application configuration and the package details from compiled-in constants and the
 * given base address. Each parse that fails returns at once, with a prefix that tells which value
 * was at fault.
 */
#include <nlohmann/json.hpp>

#include "manifest_parts.hpp"
#include "quillora_config/context.hpp"

namespace quillora::config {

std::expected<webview_shell::AppConfig, std::string> build_app_config(std::string_view base_url) {
  webview_shell::AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = VERSION;
  config.identifier = IDENTIFIER;

  auto main_url = webview_shell::parse_url(base_url);
  if (!main_url) return std::unexpected("main window address: " + main_url.error());
  webview_shell::WindowConfig main;
  main.label = "main";
  // Moves the parsed address into the window, so main_url is spent afterwards and the front-end
  // address below needs a parse of its own.
  main.url = webview_shell::WebviewUrl::external_url(std::move(*main_url));
  main.title = PRODUCT_NAME;
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.drag_drop_enabled = false;  // drops are left to the page
  // The window is moved into the list here, so its settings have to be made above this line.
  config.windows.push_back(std::move(main));

  config.app.private_window_api = true;
  config.app.with_global_api = false;
  config.app.enable_gtk_app_id = false;

  auto frontend = webview_shell::parse_url(base_url);
  if (!frontend) return std::unexpected("front-end address: " + frontend.error());
  config.build.frontend_url = std::move(*frontend);

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.platform_sections["linux"] = {{"desktop-entry-mime-type", "x-scheme-handler/quillora"}};

  // array() keeps the single scheme in a list, while the brace pairs below become objects, giving
  // {"desktop": {"schemes": ["quillora"]}}. The desktop entry's MIME type above carries the same
  // scheme, so the two must change together.
  nlohmann::ordered_json schemes = nlohmann::ordered_json::array({"quillora"});
  nlohmann::ordered_json desktop = {{"schemes", std::move(schemes)}};
  config.plugins["deep-link"] = nlohmann::ordered_json{{"desktop", std::move(desktop)}};
  return config;
}

std::string_view version() { return VERSION; }

std::expected<webview_shell::PackageInfo, std::string> build_package_info() {
  auto version = webview_shell::parse_semver(VERSION);
  if (!version) return std::unexpected("package version: " + version.error());
  return webview_shell::PackageInfo{
      .name = std::string(PRODUCT_NAME),
      .version = std::move(*version),
      .authors = "you",
      .description = std::string(DESCRIPTION),
      .crate_name = "app",
  };
}

}  // namespace quillora::config
