// Menus and the tray of the web-view shell, seen from outside: the menu bar's accelerators, the
// tray item as a tray host reads it over D-Bus, clicks on its menu, item changes from another
// thread, and the quit item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/app_process.hpp"
#include "desktop/fake_tray_host.hpp"
#include "desktop/x11_close.hpp"
#include "files/temp_dir.hpp"
#include "web/port_lock.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool wait_line(const std::string& file, const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (("\n" + read_file(file)).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

const TrayMenuEntry* find(const std::vector<TrayMenuEntry>& menu, const std::string& label) {
  for (auto& e : menu)
    if (e.label == label) return &e;
  return nullptr;
}

TEST(ShellMenus, TrayAndMenuBarEventsReachEveryHandler) {
  // The application's window loads the test web application's address: hold its ports.
  PortLock ports(QUILLORA_E2E_PORT);
  ASSERT_TRUE(ports.held());
  meeting_capture::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  FakeTrayHost host;
  std::string out = (dir.path() / "shell_menu_app.out").string();
  AppProcess app(QUILLORA_MENU_APP, {}, {}, {}, out);
  ASSERT_TRUE(wait_line(out, "ready", 30s)) << read_file(out);
  ASSERT_TRUE(host.wait_for_item(10s));

  EXPECT_EQ(host.item_property("Id"), "test-tray");
  EXPECT_EQ(host.item_property("Title"), "Tray tooltip");
  EXPECT_EQ(host.item_property("IconName"), "test-tray");  // the PNG written from the pixels
  auto theme = host.item_property("IconThemePath");
  ASSERT_TRUE(theme);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*theme) / "test-tray.png"));

  auto menu = host.menu();
  std::vector<std::string> labels;
  for (auto& e : menu) labels.push_back(e.separator ? "---" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Status: idle", "---", "Toggle", "---", "Beenden"}));
  ASSERT_TRUE(find(menu, "Status: idle") && find(menu, "Toggle"));
  EXPECT_FALSE(find(menu, "Status: idle")->enabled);
  EXPECT_TRUE(find(menu, "Toggle")->enabled);

  // A tray click reaches the tray's handler and the application's handler alike; the tray
  // handler then changes two items from another thread.
  ASSERT_TRUE(host.click(find(menu, "Toggle")->id));
  EXPECT_TRUE(wait_line(out, "tray-handler tray-toggle", 10s)) << read_file(out);
  EXPECT_TRUE(wait_line(out, "app-handler tray-toggle", 10s)) << read_file(out);
  ASSERT_TRUE(wait_line(out, "changed", 10s)) << read_file(out);
  menu = host.menu();
  ASSERT_TRUE(find(menu, "Status: changed"));
  EXPECT_FALSE(find(menu, "Toggle")->enabled);

  // The menu bar's accelerators in the focused main window ("CmdOrCtrl" is Ctrl).
  for (int i = 0; i < 100 && !window_mapped_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::system("xdotool search --sync --name '^Quillora$' windowactivate --sync"), 0);
  for (int i = 0; i < 200 && !window_focused_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(window_focused_by_title("Quillora"));
  EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+r"), 0);
  EXPECT_TRUE(wait_line(out, "app-handler t-reload", 10s)) << read_file(out);
  EXPECT_TRUE(wait_line(out, "tray-handler t-reload", 10s)) << read_file(out);
  EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+shift+l"), 0);
  EXPECT_TRUE(wait_line(out, "app-handler t-logout", 10s)) << read_file(out);

  // The quit item ends the application through its run loop.
  ASSERT_TRUE(host.click(find(menu, "Beenden")->id));
  EXPECT_EQ(app.wait(20s), std::optional<int>(0));
  EXPECT_TRUE(wait_line(out, "exit", 1s));
}

// The tray's picture is written to a file for the tray host; where no folder takes it, the tray
// still comes up (with a stock icon) and the application starts.
TEST(ShellTray, IconFileFolderThatCannotBeWrittenDoesNotStopStartUp) {
  namespace fs = std::filesystem;
  fs::path tmp = ::testing::TempDir();
  fs::path blocker = tmp / "not-a-folder";
  std::ofstream(blocker) << "a file where folders are expected";
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string cache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  struct Case {
    std::string name;
    bool runtime_writable;
    std::string icon_name;  // as the tray host reads it
  };
  const std::vector<Case> cases = {
      {"cache blocked", true, "test-tray"},
      {"runtime and cache blocked", false, "application-x-executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTrayHost host;
    setenv("XDG_CACHE_HOME", (blocker / "cache").c_str(), 1);
    if (!c.runtime_writable) setenv("XDG_RUNTIME_DIR", (blocker / "runtime").c_str(), 1);
    std::string out = (tmp / "shell_menu_app_blocked.out").string();
    AppProcess app(QUILLORA_MENU_APP, {}, {}, {}, out);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(wait_line(out, "ready", 30s)) << read_file(out);
    ASSERT_TRUE(host.wait_for_item(10s));
    EXPECT_EQ(host.item_property("IconName"), c.icon_name);
    if (c.runtime_writable) {
      auto theme = host.item_property("IconThemePath");
      ASSERT_TRUE(theme);
      EXPECT_TRUE(theme->starts_with(runtime)) << *theme;
      EXPECT_TRUE(fs::exists(fs::path(*theme) / "test-tray.png"));
    }
    EXPECT_EQ(host.menu().size(), 5u);
    EXPECT_TRUE(app.alive());
  }
}

}  // namespace
}  // namespace e2e
