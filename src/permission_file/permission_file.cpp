#include "permission_file/permission_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "permission_file/permission_reader.hpp"
#include "utf8/utf8.hpp"
#include "webview_shell/json.hpp"
#include "webview_shell/private_folder.hpp"

namespace app_lib::permission_file {
namespace {

std::string system_error(int error) { return std::strerror(error); }

// The real file is 27 bytes; a file larger than this is none of ours.
constexpr std::size_t kMaxFileBytes = 4096;

// The whole file, or the system's reason why it cannot be read as UTF-8 text. Only a regular
// file is read (a FIFO would block every caller, a device could stream without end), opened
// without waiting and read up to kMaxFileBytes.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path, const struct stat& info) {
  const auto not_regular = [](const struct stat& s) -> std::optional<std::string> {
    if (S_ISDIR(s.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(s.st_mode)) return std::string("not a regular file");
    return std::nullopt;
  };
  if (auto refused = not_regular(info)) return std::unexpected(*refused);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_error(error));
  }
  if (auto refused = not_regular(opened)) {  // swapped since the look-up
    ::close(fd);
    return std::unexpected(*refused);
  }
  std::string text;
  char buffer[kMaxFileBytes + 1];
  for (;;) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes + 1 - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(system_error(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return std::unexpected(system_error(EFBIG));
    }
  }
  ::close(fd);
  if (!utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Temporary files of the writer: the file's name and this, then a unique ending.
constexpr const char* kTemporarySuffix = ".tmp-";

// Removes the temporary files that writers which died left beside `path`. A writer holds its
// temporary file locked from before it has a name until it is renamed, and the lock ends with
// the writer's process: a file that can be locked belongs to nobody any more.
void remove_abandoned_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + kTemporarySuffix;
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

// An unnamed file in `folder` (it has a name only once linked), or a named one when the file
// system has no unnamed files; locked either way before it can be seen. `named` says which.
int open_temporary(const std::filesystem::path& folder, const std::filesystem::path& name, bool& named) {
  named = false;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    named = true;
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd >= 0) (void)::flock(fd, LOCK_EX);
  return fd;
}

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`.
// The temporary file is gone again whatever fails, and one whose writer died (a crash, a kill)
// between naming and renaming it is removed by the next write.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  remove_abandoned_temporaries(path);
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  auto temp = path;
  temp += kTemporarySuffix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  bool named = false;
  int fd = open_temporary(folder, temp, named);
  if (fd < 0) return std::unexpected(system_error(errno));
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = errno;
  if (ok && !named) {
    // The name exists only from here to the rename, and the lock covers it throughout.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named = true;
    } else {
      ok = false;
      error = errno;
    }
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok && named) ::unlink(temp.c_str());
  ::close(fd);  // after the name is gone (renamed or removed): this ends the lock
  if (!ok) return std::unexpected(system_error(error));
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::expected<std::optional<bool>, std::string> read_grant(const std::filesystem::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return std::optional<bool>();  // any failure here counts as no file
  auto text = read_text(file, info);
  if (!text) return std::unexpected("Konnte Permission-Status nicht lesen: " + text.error());
  auto granted = read_persisted_permission_state(*text);
  if (!granted) return std::unexpected("Konnte Permission-Status nicht auswerten: " + granted.error());
  return *granted;
}

std::expected<void, std::string> write_grant(const std::filesystem::path& file, bool system_audio_granted) {
  if (file.has_parent_path()) {
    // The user's alone, like the web views' storage beside the file. (One that exists but
    // cannot be tightened is still written to: start-up has reported it.)
    std::error_code ec;
    if (auto made = webview_shell::make_private_folder(file.parent_path());
        !made && !std::filesystem::is_directory(file.parent_path(), ec))
      return std::unexpected("Konnte App-Datenverzeichnis nicht erstellen: " + made.error());
  }
  // Writing a one-key object cannot fail here (to_text never throws), so the writer's own
  // failure text has no way to occur.
  webview_shell::Json record = webview_shell::Json::object();
  record["systemAudioGranted"] = system_audio_granted;
  auto written = replace_file(file, webview_shell::to_text(record));
  if (!written) return std::unexpected("Konnte Permission-Status nicht speichern: " + written.error());
  return {};
}

}  // namespace app_lib::permission_file
