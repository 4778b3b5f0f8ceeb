#pragma once

// A mapped top-level window of the test process itself, labelled with its own pid (Xlib kept
// out of the test sources: its macros clash with GoogleTest).

#include <cstdint>
#include <string>

namespace huddle_detect::testing {

class TestWindow {
 public:
  explicit TestWindow(const std::string& title);  // WM_NAME and _NET_WM_PID of this process

  // Instead of being a top-level window itself, the window sits inside a mapped frame window
  // and carries WM_STATE (normal or iconic), as a reparenting window manager would arrange it.
  struct Framed {
    bool iconic = false;
  };
  TestWindow(const std::string& title, Framed framed);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  std::uint32_t id() const { return window_; }

 private:
  void* display_ = nullptr;
  std::uint32_t window_ = 0;
  void label(const std::string& title);
};

}  // namespace huddle_detect::testing
