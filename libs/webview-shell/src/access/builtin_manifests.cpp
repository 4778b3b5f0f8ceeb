/*
 * Lists the commands of the built-in modules and turns them into permission manifests in an access
 * table. Each module has a full list, from which allow and deny permissions are made, and a
 * default list, which becomes its "default" set. A further manifest, "core", has no permissions of
 * its own and just points at the default sets of the core modules. Inserting the manifests grants
 * nothing: a capability still has to refer to a permission or set.
 */
#include "webview_shell/builtin_manifests.hpp"

namespace webview_shell {
namespace {

using Names = std::vector<std::string_view>;

// Must stay a subset of APP_ALL, because the default set refers to the allow permissions generated
// from that list. A name found here alone would make resolving "core:app:default" fail.
const Names APP_DEFAULT = {"bundle_type",
                           "identifier",
                           "name",
                           "register_listener",
                           "remove_listener",
                           "shell_version",
                           "supports_multiple_windows",
                           "version"};
// The names here that APP_DEFAULT lacks, such as app_hide or remove_data_store, need a reference
// of their own, for example "core:app:allow-app-hide".
const Names APP_ALL = {"app_hide",
                       "app_show",
                       "bundle_type",
                       "default_window_icon",
                       "fetch_data_store_identifiers",
                       "identifier",
                       "name",
                       "register_listener",
                       "remove_data_store",
                       "remove_listener",
                       "set_app_theme",
                       "set_dock_visibility",
                       "shell_version",
                       "supports_multiple_windows",
                       "version"};
// Serves as both the full and the default list, so "core:event:default" grants these four commands
// and a name added here joins the default as well.
const Names EVENT = {"emit", "emit_to", "listen", "unlisten"};
// The same command name may occur in several modules: "new" is also in MENU and TRAY. The module
// part of the key keeps them apart, as in "plugin:image|new" and "plugin:menu|new".
const Names IMAGE = {"from_bytes", "from_path", "new", "rgba", "size"};
// Also used for the default set, so a command added here is granted to each capability that refers
// to "core:menu:default" or "core:default".
const Names MENU = {"append",
                    "create_default",
                    "get",
                    "insert",
                    "is_checked",
                    "is_enabled",
                    "items",
                    "new",
                    "popup",
                    "prepend",
                    "remove",
                    "remove_at",
                    "set_accelerator",
                    "set_as_app_menu",
                    "set_as_help_menu_for_nsapp",
                    "set_as_window_menu",
                    "set_as_windows_menu_for_nsapp",
                    "set_checked",
                    "set_enabled",
                    "set_icon",
                    "set_text",
                    "text"};
// Used whole as the default set. The underscore in a name such as is_absolute turns into a dash in
// the permission, "core:path:allow-is-absolute", but stays in the command key,
// "plugin:path|is_absolute".
const Names PATH = {"basename", "dirname",   "extname", "is_absolute",
                    "join",     "normalize", "resolve", "resolve_directory"};
// Unlike the window module's command of the same name, this "close" is part of a default set; its
// key is "plugin:resources|close".
const Names RESOURCES = {"close"};
// Full and default list in one. A capability that wants the tray without one of these commands can
// add the matching deny permission, such as "core:tray:deny-set-icon", since a fitting denial wins
// over the default's grant.
const Names TRAY = {"get_by_id",
                    "new",
                    "remove_by_id",
                    "set_icon",
                    "set_icon_as_template",
                    "set_icon_with_as_template",
                    "set_menu",
                    "set_show_menu_on_left_click",
                    "set_temp_dir_path",
                    "set_title",
                    "set_tooltip",
                    "set_visible"};
// Leaves out the commands that create, close, move or resize a web view, as well as
// clear_all_browsing_data. Each name must also stand in WEBVIEW_ALL.
const Names WEBVIEW_DEFAULT = {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
// Both permissions of a command come from this list, so removing a name breaks capabilities that
// refer to its allow or deny identifier: they fail to resolve instead of being ignored.
const Names WEBVIEW_ALL = {"clear_all_browsing_data",
                           "create_webview",
                           "create_webview_window",
                           "get_all_webviews",
                           "internal_toggle_devtools",
                           "print",
                           "reparent",
                           "set_webview_auto_resize",
                           "set_webview_background_color",
                           "set_webview_focus",
                           "set_webview_position",
                           "set_webview_size",
                           "set_webview_zoom",
                           "webview_close",
                           "webview_hide",
                           "webview_position",
                           "webview_show",
                           "webview_size"};
// Mostly queries; internal_toggle_maximize is the exception that changes the window. The similar
// toggle_maximize is in WINDOW_ALL alone and so needs its own permission. Each name here must be
// in WINDOW_ALL too.
const Names WINDOW_DEFAULT = {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                              "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                              "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                              "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                              "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                              "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                              "scale_factor",       "scene_identifier",   "theme",           "title"};
// Commands such as close, set_title or start_dragging are not in the default set. A capability
// names them one by one: "core:window:allow-set-title" leads to the key "plugin:window|set_title".
const Names WINDOW_ALL = {"activity_name",
                          "available_monitors",
                          "center",
                          "close",
                          "create",
                          "current_monitor",
                          "cursor_position",
                          "destroy",
                          "get_all_windows",
                          "hide",
                          "inner_position",
                          "inner_size",
                          "internal_toggle_maximize",
                          "is_always_on_top",
                          "is_closable",
                          "is_decorated",
                          "is_enabled",
                          "is_focused",
                          "is_fullscreen",
                          "is_maximizable",
                          "is_maximized",
                          "is_minimizable",
                          "is_minimized",
                          "is_resizable",
                          "is_visible",
                          "maximize",
                          "minimize",
                          "monitor_from_point",
                          "outer_position",
                          "outer_size",
                          "primary_monitor",
                          "request_user_attention",
                          "scale_factor",
                          "scene_identifier",
                          "set_always_on_bottom",
                          "set_always_on_top",
                          "set_background_color",
                          "set_badge_count",
                          "set_badge_label",
                          "set_closable",
                          "set_content_protected",
                          "set_cursor_grab",
                          "set_cursor_icon",
                          "set_cursor_position",
                          "set_cursor_visible",
                          "set_decorations",
                          "set_effects",
                          "set_enabled",
                          "set_focus",
                          "set_focusable",
                          "set_fullscreen",
                          "set_icon",
                          "set_ignore_cursor_events",
                          "set_max_size",
                          "set_maximizable",
                          "set_min_size",
                          "set_minimizable",
                          "set_overlay_icon",
                          "set_position",
                          "set_progress_bar",
                          "set_resizable",
                          "set_shadow",
                          "set_simple_fullscreen",
                          "set_size",
                          "set_size_constraints",
                          "set_skip_taskbar",
                          "set_theme",
                          "set_title",
                          "set_title_bar_style",
                          "set_visible_on_all_workspaces",
                          "show",
                          "start_dragging",
                          "start_resize_dragging",
                          "theme",
                          "title",
                          "toggle_maximize",
                          "unmaximize",
                          "unminimize"};

// The order in which "core:default" names the module sets.
const std::vector<std::string_view> CORE_DEFAULT_ORDER = {"core:path",      "core:event", "core:window",
                                                          "core:webview",   "core:app",   "core:image",
                                                          "core:resources", "core:menu",  "core:tray"};

}  // namespace

// Built on the first call and then shared. The first call must come after the lists above have
// been initialised, so not from another source file's static initialisers.
const std::vector<ModuleCommands>& builtin_modules() {
  // Each row gives the manifest key, the full list and the default list. The last three rows have
  // no "core:" prefix, so "core:default" does not reach them. For the shell module the default
  // grants open alone; execute, for instance, takes "shell:allow-execute".
  static const std::vector<ModuleCommands> modules = {
      {"core:app", APP_ALL, APP_DEFAULT},
      {"core:event", EVENT, EVENT},
      {"core:image", IMAGE, IMAGE},
      {"core:menu", MENU, MENU},
      {"core:path", PATH, PATH},
      {"core:resources", RESOURCES, RESOURCES},
      {"core:tray", TRAY, TRAY},
      {"core:webview", WEBVIEW_ALL, WEBVIEW_DEFAULT},
      {"core:window", WINDOW_ALL, WINDOW_DEFAULT},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
      {"log", {"log"}, {"log"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
  };
  return modules;
}

// Replaces whatever the table already holds under these keys and leaves other keys as they are, so
// a manifest of the caller's own under a built-in key has to be inserted afterwards.
void insert_builtin_manifests(AccessTable& table) {
  Manifest core;
  PermissionSet core_default{"default", "", {}};
  // "core:path" becomes "core:path:default", which the resolver splits at the last colon into
  // manifest "core:path" and set "default". A new core module must be added to both this order and
  // builtin_modules(): missing there, "core:default" fails to resolve; missing here, it is left
  // out of that set.
  for (const auto key : CORE_DEFAULT_ORDER) core_default.permissions.push_back(std::string(key) + ":default");
  core.default_set = std::move(core_default);
  table.insert_or_assign("core", std::move(core));
  for (const auto& module : builtin_modules())
    table.insert_or_assign(std::string(module.manifest_key),
                           make_command_manifest(module.commands, true, module.default_commands));
}

}  // namespace webview_shell
