// A path as shown inside messages: in double quotes, with escapes for what would be unreadable.
#pragma once

#include <filesystem>
#include <string>

namespace meeting_capture {

// `"` and `\` are escaped with a backslash, tab/CR/LF/NUL as \t \r \n \0, other control
// characters as \u{..}, and bytes that are not UTF-8 as \x..; everything else passes unchanged.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace meeting_capture
