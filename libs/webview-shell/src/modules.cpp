/*
 * Routes a page's call to the built-in module it names. Each handler settles the call itself and
 * reports whether it knew the command; an unknown command is rejected here, so a built-in module's
 * call does not stay without an answer.
 */
#include "modules.hpp"

namespace webview_shell::detail {

bool handle_core_module(AppCore& core, const std::string& module, const std::string& command, Invoke& invoke) {
  bool known = true;
  if (module == "event") known = handle_event_module(core, command, invoke);
  else if (module == "window") known = handle_window_module(core, command, invoke);
  else if (module == "webview") known = handle_webview_module(core, command, invoke);
  else if (module == "app") known = handle_app_module(core, command, invoke);
  else if (module == "path") known = handle_path_module(core, command, invoke);
  else if (module == "menu" || module == "tray" || module == "image" || module == "resources") {
    // Menus, trays and images are built by the application in code, not by pages.
    invoke.responder.reject("plugin:" + module + "|" + command + " is not supported by this shell");
  } else {
    // The call is left unanswered for the caller to deal with.
    return false;
  }
  // known is still true after the branch above, which keeps that call from being rejected twice.
  if (!known) invoke.responder.reject("plugin:" + module + "|" + command + " is not supported by this shell");
  return true;
}

}  // namespace webview_shell::detail
