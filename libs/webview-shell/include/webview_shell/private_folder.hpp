#pragma once
// Folders that hold what belongs to the user alone: the web views' storage (the login's cookies
// and local storage), the application's data. Made the way browsers keep their profiles.
#include <expected>
#include <filesystem>
#include <string>

namespace webview_shell {

// Creates `folder` and every missing ancestor with permission bits 0700 (whatever the process's
// file-creation mask); a folder found open to others (group or other bits set) loses those bits.
// Ancestors that exist are left as they are. The error is the system's text.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace webview_shell
