#pragma once
// The end of the process for a state the application cannot go on from (a poisoned lock).
#include <string_view>

namespace app_lib {

// Writes `message` to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace app_lib
