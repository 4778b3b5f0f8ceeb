#pragma once
// Permission manifests of the shell's built-in modules and plugins, under their manifest keys
// ("core", "core:app", ..., "deep-link", "log", "shell"). The command names here are the ones
// the shell's command bridge dispatches.
#include <string_view>
#include <vector>

#include "webview_shell/acl.hpp"

namespace webview_shell {

struct ModuleCommands {
  std::string_view manifest_key;
  std::vector<std::string_view> commands;          // ascending byte order
  std::vector<std::string_view> default_commands;  // members of the default set
};

// Every module and plugin manifest except "core" (which holds only the default set naming the
// modules' default sets), in ascending key order.
const std::vector<ModuleCommands>& builtin_modules();

// Adds "core" and every module and plugin manifest to `table`.
void insert_builtin_manifests(AccessTable& table);

}  // namespace webview_shell
