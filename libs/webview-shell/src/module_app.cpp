// Page modules "app" (application queries) and "path" (path arithmetic and base folders).
#include <glib.h>

#include <filesystem>

#include "modules.hpp"

namespace webview_shell::detail {

inline constexpr const char* kShellVersion = "0.1.0";

// Answers from the configuration and needs no arguments. A false result means the command is
// unknown and the invoke is still unanswered.
bool handle_app_module(AppCore& core, const std::string& command, Invoke& invoke) {
  const auto& config = core.context->config;
  if (command == "name") invoke.responder.resolve(config.product_name);
  else if (command == "version") invoke.responder.resolve(config.version);
  else if (command == "identifier") invoke.responder.resolve(config.identifier);
  else if (command == "shell_version") invoke.responder.resolve(kShellVersion);
  else if (command == "bundle_type") invoke.responder.resolve(nullptr);
  else if (command == "supports_multiple_windows") invoke.responder.resolve(true);
  else return false;
  return true;
}

namespace {

namespace fs = std::filesystem;

// The names beginning with "app" add the application's identifier to the user's folder: with data
// folder /home/u/.local/share and identifier demo.app, "appData" gives
// /home/u/.local/share/demo.app, while "data" gives the folder alone. The path is only computed;
// no folder is created.
std::expected<fs::path, std::string> base_directory(AppCore& core, const std::string& name) {
  const std::string& id = core.context->config.identifier;
  if (name == "appData" || name == "appLocalData") return fs::path(g_get_user_data_dir()) / id;
  if (name == "appConfig") return fs::path(g_get_user_config_dir()) / id;
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / id;
  if (name == "appLog") return fs::path(g_get_user_state_dir()) / id / "logs";
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  return std::unexpected("unknown base directory " + name);
}

// Collects the strings under the key and skips values of other types. A lone string counts as a
// list of one, because iterating a JSON scalar yields the value itself.
std::vector<std::string> strings(const Json& args, const char* key) {
  std::vector<std::string> out;
  // This check must come first: indexing a const Json with a missing key is undefined.
  if (!args.is_object() || !args.contains(key)) return out;
  for (auto& v : args[key])
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

bool handle_path_module(AppCore& core, const std::string& command, Invoke& invoke) {
  auto text = [&](const char* key) { return args::required_string(invoke, key); };
  if (command == "resolve_directory") {
    auto dir = text("directory");
    if (!dir) return invoke.responder.reject(dir.error()), true;
    auto base = base_directory(core, *dir);
    if (!base) return invoke.responder.reject(base.error()), true;
    auto sub = args::optional_string(invoke, "path");
    fs::path p = *base;
    if (sub && *sub) p /= **sub;
    // Normalising works on the text alone: it removes "." and ".." without reading the disk or
    // following symbolic links.
    invoke.responder.resolve(p.lexically_normal().string());
  } else if (command == "join" || command == "resolve") {
    // join starts empty, so "a", "..", "b" gives the relative "b"; resolve starts from the current
    // folder and gives an absolute path.
    fs::path p = command == "resolve" ? fs::current_path() : fs::path();
    // An absolute part replaces what was gathered so far: resolving "a", "/b", "c" gives "/b/c".
    for (auto& part : strings(invoke.args, "paths")) p /= part;
    invoke.responder.resolve(p.lexically_normal().string());
  } else if (command == "normalize" || command == "basename" || command == "dirname" || command == "extname" ||
             command == "is_absolute") {
    auto path = text("path");
    if (!path) return invoke.responder.reject(path.error()), true;
    // For "/a/b.tar.gz", basename gives "b.tar.gz", dirname "/a" and extname "gz".
    fs::path p(*path);
    if (command == "normalize") invoke.responder.resolve(p.lexically_normal().string());
    else if (command == "basename") invoke.responder.resolve(p.filename().string());
    else if (command == "dirname") invoke.responder.resolve(p.parent_path().string());
    else if (command == "extname") {
      // The extension comes with its dot, which substr(1) drops. A name such as ".profile" counts
      // as having none and is rejected.
      auto ext = p.extension().string();
      if (ext.empty()) invoke.responder.reject("the path has no extension");
      else invoke.responder.resolve(ext.substr(1));
    } else invoke.responder.resolve(p.is_absolute());
  } else {
    return false;
  }
  return true;
}

}  // namespace webview_shell::detail
