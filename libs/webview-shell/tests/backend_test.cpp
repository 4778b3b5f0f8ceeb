// The windowing backend: X11 is only a preference; a backend the user chose with GDK_BACKEND
// stands. Each case runs in a child process of its own (GTK opens its display once per process).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "webview_shell/app.hpp"

namespace webview_shell {
namespace {

// A Wayland socket that takes each connection and closes it at once: a client that tries it
// fails, and the socket counts the tries.
class ClosingWaylandSocket {
 public:
  explicit ClosingWaylandSocket(const std::filesystem::path& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    listening_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~ClosingWaylandSocket() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  bool listening() const { return listening_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!done_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) == 1) {
        int client = accept(listener_, nullptr, nullptr);
        if (client >= 0) {
          ++connections_;
          close(client);
        }
      }
    }
  }

  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Exit codes of the child.
enum Outcome { kAsExpected = 0, kNoSocket = 10, kDisplayOpened = 11, kWaylandNotTried = 12 };

int open_with_wayland_chosen() {
  std::string folder_template = testing::TempDir() + "quillora-backend-XXXXXX";
  const char* folder = mkdtemp(folder_template.data());
  if (folder == nullptr) return kNoSocket;
  int outcome = kAsExpected;
  {
    ClosingWaylandSocket wayland(std::filesystem::path(folder) / "wayland-test");
    if (!wayland.listening()) {
      outcome = kNoSocket;
    } else {
      setenv("XDG_RUNTIME_DIR", folder, 1);
      setenv("WAYLAND_DISPLAY", "wayland-test", 1);
      setenv("GDK_BACKEND", "wayland", 1);
      prefer_x11_backend();
      if (gtk_init_check(nullptr, nullptr)) {
        outcome = kDisplayOpened;  // not on X11 (where DISPLAY may point), not on this socket
      } else if (wayland.connections() == 0) {
        outcome = kWaylandNotTried;
      }
    }
  }
  std::filesystem::remove_all(folder);
  return outcome;
}

// The user chose Wayland and no Wayland server answers: the display does not open. GTK tried
// Wayland (and did not fall back to X11 behind the user's back).
TEST(Backend, TheUsersChoiceStands) {
  EXPECT_EXIT(std::_Exit(open_with_wayland_chosen()), testing::ExitedWithCode(kAsExpected), "");
}

}  // namespace
}  // namespace webview_shell
