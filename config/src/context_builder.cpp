/*
 * Assembles the application context: configuration, assets and package details first, then an
 * access table against which the one capability is resolved. A failed parse or resolution returns
 * its error before a context exists.
 */
#include "quillora_config/context.hpp"

#include "manifest_parts.hpp"
#include "webview_shell/builtin_manifests.hpp"

namespace quillora::config {
namespace {

constexpr std::string_view BASE_URL = QUILLORA_WEB_BASE_URL;
// The search starts at index 8, just past the scheme's two slashes, so the first slash after the
// host must also be the last character. An address with a path does not compile, and build_context
// can cut one character to get the origin.
static_assert(BASE_URL.starts_with("https://") && BASE_URL.ends_with("/") &&
                  BASE_URL.find('/', 8) == BASE_URL.size() - 1,
              "the web application's base address is https://<host>/");

}  // namespace

std::string_view web_base_url() { return BASE_URL; }

webview_shell::EmbeddedAssets embedded_assets() { return {}; }

std::expected<webview_shell::AppContext, std::string> build_context(webview_shell::EmbeddedAssets assets) {
  auto config = build_app_config(BASE_URL);
  if (!config) return std::unexpected(config.error());
  webview_shell::AssetProvider provider(std::move(assets));
  auto package = build_package_info();
  if (!package) return std::unexpected(package.error());

  webview_shell::AccessTable acl;
  acl.insert_or_assign(std::string(webview_shell::APP_ACL_KEY), build_app_acl());
  webview_shell::insert_builtin_manifests(acl);

  const std::string_view remote_origin = BASE_URL.substr(0, BASE_URL.size() - 1);
  // The capability names permissions from the application's manifest and the built-in ones, so
  // both must be in the table by now. The table is moved into the runtime authority only after
  // this call has used it.
  auto resolved = webview_shell::resolve_capabilities(acl, {app_capability(remote_origin)});
  if (!resolved) return std::unexpected("capability: " + resolved.error());

  webview_shell::AppContext context{
      .config = std::move(*config),
      .assets = std::move(provider),
      .default_window_icon = default_window_icon(),
      .app_icon = std::nullopt,
      .tray_icon = std::nullopt,
      .package_info = std::move(*package),
      .runtime_authority = webview_shell::RuntimeAuthority(std::move(acl), std::move(*resolved)),
      .plugin_global_scripts = {},
  };
  return context;
}

}  // namespace quillora::config
