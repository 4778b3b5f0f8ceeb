#include "permission_file/permission_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "permission_file/permission_reader.hpp"
#include "utf8/utf8.hpp"
#include "webview_shell/json.hpp"

namespace app_lib::permission_file {
namespace {

std::string system_error(int error) { return std::strerror(error); }

// The whole file, or the system's reason why it cannot be read as UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(system_error(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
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

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`.
// The temporary file is gone again whatever fails.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  auto temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error(errno));
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(system_error(error));
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  auto text = read_text(file);
  if (!text) return std::unexpected("Konnte Permission-Status nicht lesen: " + text.error());
  auto granted = read_persisted_permission_state(*text);
  if (!granted) return std::unexpected("Konnte Permission-Status nicht auswerten: " + granted.error());
  return *granted;
}

std::expected<void, std::string> write_grant(const std::filesystem::path& file, bool system_audio_granted) {
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("Konnte App-Datenverzeichnis nicht erstellen: " + ec.message());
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
