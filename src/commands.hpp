#pragma once
// The application's command table: the page's commands by exact name.
#include "webview_shell/invoke.hpp"

namespace app_lib {

// Handles the call when its name is one of the table's; answers it (now for main-thread
// commands, later from a task for the others). False for every other name.
bool command_table(webview_shell::Invoke& invoke);

}  // namespace app_lib
