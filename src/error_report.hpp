#pragma once
// Errors that reach a page as text are written to standard error as well, once each, so a user
// who started a capture from the tray or a menu can see why it failed.
#include <string_view>

namespace app_lib {

// Writes "[<where>] <text>" as one line to standard error.
void report_error(std::string_view where, std::string_view text);

}  // namespace app_lib
