// Reads real windows of a stand-in Slack process on a private X display (run under
// tests/support/with-x11.sh; QUILLORA_NO_WM=1 runs it without a window manager).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "huddle_detect/ax.hpp"
#include "huddle_detect/huddle_rule.hpp"
#include "huddle_detect/permissions.hpp"
#include "slack/fake_slack_process.hpp"
#include "slack/test_window.hpp"

namespace {

namespace ax = huddle_detect::ax;
namespace permissions = huddle_detect::permissions;
using ax::WindowInfo;
using huddle_detect::testing::FakeSlack;
using huddle_detect::testing::TestWindow;

bool window_manager_runs() {
  const char* no_wm = std::getenv("QUILLORA_NO_WM");
  return no_wm == nullptr || *no_wm == '\0';
}

// Polls `done` until it holds or a generous bound passes; window managers act asynchronously, and
// on a 2-core machine busy with other tests the window manager may wait long for its turn (a window
// once had not reached the client list after 20 s there). The bound only guards against a hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<pid_t> slack_children_of(pid_t parent) {
  std::vector<pid_t> kids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(slack)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(std::stoi(line));
  }
  return kids;
}

// Xvfb resets itself whenever its last client leaves, refusing connections meanwhile. Without a
// window manager nothing else stays connected, so the tests hold one connection throughout.
class HoldDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(eventually([this] {
      if (c_ != nullptr) xcb_disconnect(c_);
      c_ = xcb_connect(nullptr, nullptr);
      return xcb_connection_has_error(c_) == 0;
    }));
  }
  void TearDown() override {
    if (c_ != nullptr) xcb_disconnect(c_);
  }

 private:
  xcb_connection_t* c_ = nullptr;
};
[[maybe_unused]] auto* const kHoldDisplay = ::testing::AddGlobalTestEnvironment(new HoldDisplay);

std::optional<FakeSlack> launch(const std::vector<std::string>& args) {
  auto fake = FakeSlack::launch(args);
  if (!fake) {
    ADD_FAILURE() << fake.error();
    return std::nullopt;
  }
  return std::move(*fake);
}

TEST(SlackProcess, AbsentWhenNoneRuns) { EXPECT_EQ(ax::find_slack_pid(), std::nullopt); }

TEST(SlackProcess, MainProcessOfTheFirstInstance) {
  auto first = launch({"--helpers", "3"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return slack_children_of(first->pid()).size() == 3; }));
  EXPECT_EQ(ax::find_slack_pid(), first->pid());

  auto second = launch({"--helpers", "1"});
  ASSERT_TRUE(second);
  EXPECT_EQ(ax::find_slack_pid(), first->pid());

  first->stop();
  EXPECT_EQ(ax::find_slack_pid(), second->pid());
  second->stop();
  EXPECT_EQ(ax::find_slack_pid(), std::nullopt);
}

class SlackWindows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(own_window_.ok()); }
  // A window of this test process, with a huddle title: it must never count as Slack's.
  TestWindow own_window_{"Huddle (not Slack)"};
};

TEST_F(SlackWindows, ListedInClientOrderWithTheirFields) {
  auto slack = launch({
      "--helpers",
      "2",
      "--window",
      "utf8|Slack – general – Acme|1200|800|min|normal|browser-window",
      "--window",
      "utf8|Huddle: Ärger 🎧|380|96|normal|dialog|pop-up",
      "--window",
      "none||640|480|normal|-|-",
      "--window",
      "empty||500|300|normal|-|-",
      "--window",
      "latin1|Café|300|200|normal|-|-",
      "--window",
      "utf8|never shown|200|200|unmapped|-|-",
      "--window",
      "utf8|Slack – thread|450|350|normal|_QUILLORA_TEST_TYPE|-",
  });
  ASSERT_TRUE(slack);
  ASSERT_EQ(ax::find_slack_pid(), slack->pid());

  const bool wm = window_manager_runs();
  const std::vector<WindowInfo> expected = {
      {"Slack – general – Acme", "_NET_WM_WINDOW_TYPE_NORMAL", "browser-window", wm, 1200, 800},
      {"Huddle: Ärger 🎧", "_NET_WM_WINDOW_TYPE_DIALOG", "pop-up", false, 380, 96},
      {std::nullopt, std::nullopt, std::nullopt, false, 640, 480},
      {"", std::nullopt, std::nullopt, false, 500, 300},
      {"Café", std::nullopt, std::nullopt, false, 300, 200},
      {"Slack – thread", "_QUILLORA_TEST_TYPE", std::nullopt, false, 450, 350},
  };
  std::vector<WindowInfo> seen;
  const bool settled = eventually([&] {
    seen = ax::list_windows(slack->pid());
    return seen == expected;
  });
  EXPECT_TRUE(settled) << "expected " << ax::to_debug_string(expected) << "\n     got " << ax::to_debug_string(seen);
  EXPECT_TRUE(huddle_detect::is_huddle_active(seen));

  // Only windows of the given process count.
  auto own = ax::list_windows(getpid());
  ASSERT_EQ(own.size(), 1u) << ax::to_debug_string(own);
  EXPECT_EQ(own[0].title, "Huddle (not Slack)");
  for (pid_t helper : slack_children_of(slack->pid())) EXPECT_TRUE(ax::list_windows(helper).empty());
  EXPECT_TRUE(ax::list_windows(0).empty());
  EXPECT_TRUE(ax::list_windows(-1).empty());
}

TEST_F(SlackWindows, NoWindowsGiveAnEmptyList) {
  auto slack = launch({"--window", "utf8|hidden away|400|300|unmapped|-|-"});
  ASSERT_TRUE(slack);
  EXPECT_TRUE(ax::list_windows(slack->pid()).empty());
}

TEST_F(SlackWindows, CopyStringAttr) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const ax::Element own{c, own_window_.id()};

  EXPECT_EQ(ax::copy_string_attr(own, "WM_NAME"), "Huddle (not Slack)");
  EXPECT_EQ(ax::copy_string_attr(own, "_NET_WM_PID"), std::nullopt);  // a number, not a text
  EXPECT_EQ(ax::copy_string_attr(own, "_QUILLORA_NO_SUCH_PROPERTY"), std::nullopt);
  EXPECT_EQ(ax::copy_string_attr(own, ""), std::nullopt);
  // An X error (no such window) is a failed read, not the end of the process.
  EXPECT_EQ(ax::copy_string_attr({c, 0x1fffffffu}, "WM_NAME"), std::nullopt);
  EXPECT_EQ(ax::copy_string_attr({c, 0}, "WM_NAME"), std::nullopt);
  EXPECT_EQ(ax::copy_string_attr({nullptr, own_window_.id()}, "WM_NAME"), std::nullopt);
  // The connection is still usable after those errors.
  EXPECT_EQ(ax::copy_string_attr(own, "WM_NAME"), "Huddle (not Slack)");
  xcb_disconnect(c);
}

// Without a window manager's client list, a reparenting manager's frames are looked into.
TEST(WindowTree, ClientInsideAFrame) {
  if (window_manager_runs()) GTEST_SKIP() << "needs a display without a window manager";
  TestWindow shown("framed", TestWindow::Framed{false});
  TestWindow iconic("framed and iconic", TestWindow::Framed{true});
  TestWindow plain("plain");
  ASSERT_TRUE(shown.ok() && iconic.ok() && plain.ok());
  const std::vector<WindowInfo> expected = {
      {"framed", std::nullopt, std::nullopt, false, 320, 200},
      {"framed and iconic", std::nullopt, std::nullopt, true, 320, 200},
      {"plain", std::nullopt, std::nullopt, false, 320, 200},
  };
  EXPECT_EQ(ax::to_debug_string(ax::list_windows(getpid())), ax::to_debug_string(expected));
}

// Stands in for a window manager's root properties on a display without one, and takes them
// away again when it goes out of scope.
class RootProperties {
 public:
  RootProperties() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~RootProperties() {
    for (auto atom : set_) xcb_delete_property(c_, root_, atom);
    if (check_ != XCB_WINDOW_NONE) xcb_destroy_window(c_, check_);
    sync();
    xcb_disconnect(c_);
  }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  xcb_atom_t atom(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }
  void set(xcb_window_t window, std::string_view name, xcb_atom_t type, std::vector<std::uint32_t> items) {
    const xcb_atom_t property = atom(name);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, 32, static_cast<std::uint32_t>(items.size()),
                        items.data());
    if (window == root_) set_.push_back(property);
    sync();
  }
  void set_root(std::string_view name, xcb_atom_t type, std::vector<std::uint32_t> items) {
    set(root_, name, type, std::move(items));
  }
  // A window of our own that names itself as the manager's check window.
  xcb_window_t live_check_window(bool names_itself = true) {
    check_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, check_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (names_itself) set(check_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check_});
    return check_;
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t check_ = XCB_WINDOW_NONE;
  std::vector<xcb_atom_t> set_;
};

// A client list naming a window that no longer exists: that entry gives no record.
TEST(WindowTree, StaleClientListEntry) {
  if (window_manager_runs()) GTEST_SKIP() << "the window manager owns the client list";
  TestWindow listed("listed");
  ASSERT_TRUE(listed.ok());
  RootProperties root;
  ASSERT_TRUE(root.ok());
  root.set_root("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {root.live_check_window()});
  root.set_root("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {0x1fffffffu, listed.id()});

  const auto windows = ax::list_windows(getpid());
  ASSERT_EQ(windows.size(), 1u) << ax::to_debug_string(windows);
  EXPECT_EQ(windows[0].title, "listed");
}

// What a window manager leaves on the root when it exits: an empty client list and a check
// naming a window that is gone. Such a list hides nothing; only a live manager's list counts.
TEST(WindowTree, ClientListCountsOnlyWhileItsManagerLives) {
  if (window_manager_runs()) GTEST_SKIP() << "needs a display without a window manager";
  enum class Check { None, Gone, NotNamingItself, Live };
  struct Case {
    const char* name;
    Check check;
    bool list_trusted;
  };
  const Case cases[] = {
      {"no check at all", Check::None, false},
      {"check names a window that is gone", Check::Gone, false},
      {"check window does not name itself", Check::NotNamingItself, false},
      {"live manager", Check::Live, true},
  };
  TestWindow shown("shown");
  ASSERT_TRUE(shown.ok());
  for (const auto& c : cases) {
    RootProperties root;
    ASSERT_TRUE(root.ok());
    root.set_root("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {});
    if (c.check == Check::Gone) root.set_root("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {0x1ffffff0u});
    if (c.check == Check::NotNamingItself)
      root.set_root("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {root.live_check_window(false)});
    if (c.check == Check::Live) root.set_root("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {root.live_check_window()});

    const auto windows = ax::list_windows(getpid());
    const std::vector<WindowInfo> expected =
        c.list_trusted ? std::vector<WindowInfo>{}
                       : std::vector<WindowInfo>{{"shown", std::nullopt, std::nullopt, false, 320, 200}};
    EXPECT_EQ(ax::to_debug_string(windows), ax::to_debug_string(expected)) << c.name;
  }
}

// Managers that unmap the windows of other workspaces mark them Iconic: where the manager keeps
// _NET_WM_STATE_HIDDEN, only that flag means minimized.
TEST(WindowTree, IconicCountsAsMinimizedOnlyWithoutHiddenSupport) {
  if (window_manager_runs()) GTEST_SKIP() << "needs a display without a window manager";
  struct Case {
    const char* name;
    bool manager_supports_hidden;
    bool hidden_flag;
    bool minimized;
  };
  const Case cases[] = {
      {"iconic on another workspace", true, false, false},
      {"iconic and hidden", true, true, true},
      {"iconic, manager without hidden", false, false, true},
  };
  for (const auto& c : cases) {
    TestWindow iconic("iconic", TestWindow::Framed{true});
    ASSERT_TRUE(iconic.ok());
    RootProperties root;
    ASSERT_TRUE(root.ok());
    root.set_root("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {root.live_check_window()});
    root.set_root("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {iconic.id()});
    const xcb_atom_t hidden = root.atom("_NET_WM_STATE_HIDDEN");
    const xcb_atom_t above = root.atom("_NET_WM_STATE_ABOVE");
    root.set_root(
        "_NET_SUPPORTED", XCB_ATOM_ATOM,
        c.manager_supports_hidden ? std::vector<std::uint32_t>{above, hidden} : std::vector<std::uint32_t>{above});
    if (c.hidden_flag) root.set(iconic.id(), "_NET_WM_STATE", XCB_ATOM_ATOM, {hidden});

    const auto windows = ax::list_windows(getpid());
    ASSERT_EQ(windows.size(), 1u) << c.name << ": " << ax::to_debug_string(windows);
    EXPECT_EQ(windows[0].minimized, c.minimized) << c.name;
  }
}

TEST(Trust, GivenWhileTheDisplayAnswers) {
  EXPECT_TRUE(permissions::accessibility_trusted());
  EXPECT_TRUE(permissions::request_accessibility_trust());
}

// Points DISPLAY elsewhere for one test and puts it back.
class DisplayOverride {
 public:
  explicit DisplayOverride(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DisplayOverride() {
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Trust, MissingWhenTheDisplayCannotBeReached) {
  auto slack = launch({"--window", "utf8|Slack|800|600|normal|-|-"});
  ASSERT_TRUE(slack);
  ASSERT_TRUE(eventually([&] { return ax::list_windows(slack->pid()).size() == 1; }));

  // A display number with no server behind it, and no display at all.
  int unused = 4000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(unused) + "-lock"))
    ++unused;
  const std::string nowhere = ":" + std::to_string(unused);
  for (const char* display : {nowhere.c_str(), static_cast<const char*>(nullptr), "not a display"}) {
    DisplayOverride override_display(display);
    EXPECT_FALSE(permissions::accessibility_trusted()) << (display ? display : "(unset)");
    EXPECT_FALSE(permissions::request_accessibility_trust());
    EXPECT_TRUE(ax::list_windows(slack->pid()).empty());
  }
  EXPECT_TRUE(permissions::accessibility_trusted());
}

}  // namespace
