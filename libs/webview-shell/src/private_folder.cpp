#include "webview_shell/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace webview_shell {
namespace {

std::unexpected<std::string> system_error(int error) { return std::unexpected(std::string(std::strerror(error))); }

// An existing folder keeps only its owner's permission bits (and its special bits).
std::expected<void, std::string> tighten(const std::filesystem::path& folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return system_error(ENOTDIR);
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 07700) != 0) return system_error(errno);
  return {};
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return tighten(folder, info);
  if (errno != ENOENT) return system_error(errno);
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && ::stat(parent.c_str(), &info) != 0) {
    if (auto made = make_private_folder(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return system_error(errno);
    // Made by someone else meanwhile (or a link to nowhere): judged as found.
    if (::stat(folder.c_str(), &info) != 0) return system_error(EEXIST);
    return tighten(folder, info);
  }
  // The file-creation mask may have taken bits from 0700: the folder gets exactly those.
  if (::chmod(folder.c_str(), 0700) != 0) return system_error(errno);
  return {};
}

}  // namespace webview_shell
