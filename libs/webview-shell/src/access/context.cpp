/*
 * Reads the deep-link schemes from the application's plugin configuration and looks up embedded
 * assets by path.
 */
#include "webview_shell/context.hpp"

namespace webview_shell {

// Follows deep-link, desktop, schemes; a missing step or one of the wrong type gives an empty
// list, not an error.
std::vector<std::string> AppConfig::deep_link_schemes() const {
  std::vector<std::string> schemes;
  const auto plugin = plugins.find("deep-link");
  if (plugin == plugins.end() || !plugin->second.is_object()) return schemes;
  const auto desktop = plugin->second.find("desktop");
  if (desktop == plugin->second.end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  // Entries that are not strings are skipped: ["notes", 5] yields just "notes".
  for (const auto& scheme : *list)
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  return schemes;
}

// The path must equal the stored key exactly. An empty file gives an empty span, distinct from
// nullopt.
std::optional<std::span<const std::uint8_t>> AssetProvider::get(std::string_view path) const {
  const auto file = assets_.files.find(path);
  if (file == assets_.files.end()) return std::nullopt;
  return file->second;
}

}  // namespace webview_shell
