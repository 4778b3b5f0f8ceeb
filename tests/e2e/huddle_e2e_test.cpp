// Huddle detection end to end: the real application binary under Xvfb + openbox watches a
// stand-in Slack (an executable named "slack" with X windows) and opens or closes the huddle toast,
// whose page comes from the test web application.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app_process.hpp"
#include "desktop/x11_grab.hpp"
#include "slack/fake_slack_process.hpp"
#include "web/test_web_app.hpp"
#include "web/web_app_suite.hpp"

// Last: Xlib's macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using huddle_detect::testing::FakeSlack;
using nlohmann::json;

const std::string kBinary = QUILLORA_APP_BINARY;
const std::string kHuddleWindow = "utf8|Huddle: #general|380|96|normal|-|-";
// Two poll periods and a little: long enough for any tick that would act to have acted.
constexpr auto kTwoTicks = 6s;
// Bound for a tick to come and the toast's page to load; not a timing requirement.
constexpr auto kTickAndLoad = 20s;

// The colour (0xRRGGBB) the screen shows at (x, y), as a screenshot takes it.
std::optional<unsigned long> screen_pixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<unsigned long> colour;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
    colour = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

std::string invoke(const std::string& cmd, const std::string& args = "{}") {
  return "return await window.__webviewShell.invoke('" + cmd + "', " + args + ");";
}

class HuddleE2E : public WebAppSuite {
 protected:
  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(app_->alive()) << "the application ended during the test";
    }
    app_.reset();
  }

  // Starts the application (with GDK_SCALE when given) and waits for its main page.
  // Its standard error goes to `stderr_file` when given.
  std::string start_app(std::optional<int> scale = std::nullopt, const std::string& stderr_file = {}) {
    if (scale) setenv("GDK_SCALE", std::to_string(*scale).c_str(), 1);
    auto since = web_->report_count();
    app_ = std::make_unique<AppProcess>(kBinary, std::vector<std::string>{}, std::vector<std::string>{}, stderr_file);
    unsetenv("GDK_SCALE");
    // The toast's page shares the prefix: only the root is main's.
    auto load = web_->wait_report(
        [](const json& r) { return r.value("type", "") == "load" && r.value("href", "") == app_origin() + "/"; }, 30s,
        since);
    EXPECT_TRUE(load) << "main never loaded its page";
    return load ? (*load)["page"].get<std::string>() : std::string();
  }

  static std::optional<FakeSlack> slack(const std::vector<std::string>& windows) {
    std::vector<std::string> args;
    for (const auto& w : windows) args.insert(args.end(), {"--window", w});
    auto fake = FakeSlack::launch(args);
    if (!fake) {
      ADD_FAILURE() << fake.error();
      return std::nullopt;
    }
    return std::move(*fake);
  }

  // The page of a toast that loaded after report `since`.
  std::optional<std::string> toast_loaded(std::size_t since, std::chrono::milliseconds within) {
    auto load = web_->wait_load(app_origin() + "/huddle-toast", within, since);
    if (!load) return std::nullopt;
    EXPECT_EQ((*load)["href"], app_origin() + "/huddle-toast");
    return (*load)["page"].get<std::string>();
  }

  json run(const std::string& page, const std::string& body) {
    auto r = web_->run(page, body);
    EXPECT_TRUE(r) << "no answer from the page to: " << body;
    if (!r) return nullptr;
    EXPECT_TRUE(r->ok) << body << ": " << r->error;
    return r->value;
  }

  // The application started, then a stand-in Slack with `slack_windows`, and the toast's page
  // once the toast has opened for its huddle.
  struct InAHuddle {
    std::string main_page;
    std::optional<FakeSlack> slack;
    std::optional<std::string> toast;
  };
  InAHuddle app_in_a_huddle(const std::vector<std::string>& slack_windows = {kHuddleWindow}) {
    auto main_page = start_app();
    auto since = web_->report_count();
    InAHuddle running{main_page, slack(slack_windows), std::nullopt};
    if (running.slack) running.toast = toast_loaded(since, kTickAndLoad);
    EXPECT_TRUE(running.toast) << "no toast";
    return running;
  }

  void switch_detection(const std::string& main_page, bool enabled) {
    EXPECT_EQ(run(main_page, invoke("set_huddle_detection_enabled", enabled ? "{enabled: true}" : "{enabled: false}")),
              nullptr);
  }

  json windows(const std::string& main_page) { return run(main_page, invoke("plugin:window|get_all_windows")); }

  // Polls the application's window labels until they are `expected` (bounded).
  bool windows_become(const std::string& main_page, const json& expected) {
    for (int i = 0; i < 100; ++i) {
      if (windows(main_page) == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::unique_ptr<AppProcess> app_;
};

const json kMainOnly = json::array({"main"});
const json kWithToast = json::array({"huddle-toast", "main"});

class ToastPlacement : public HuddleE2E, public ::testing::WithParamInterface<int> {};

TEST_P(ToastPlacement, AtTheTopRightWhileTheHuddleLastsAndGoneWhenSlackQuits) {
  const int scale = GetParam();
  auto huddle = slack({"utf8|Slack – general|1200|800|normal|-|-", kHuddleWindow});
  ASSERT_TRUE(huddle);
  auto since = web_->report_count();
  auto main_page = start_app(scale);
  // The first tick, due at once after start, sees the huddle.
  auto toast = toast_loaded(since, kTickAndLoad);
  ASSERT_TRUE(toast) << "no toast";
  EXPECT_EQ(windows(main_page), kWithToast);

  const json monitor = run(*toast, invoke("plugin:window|primary_monitor"));
  ASSERT_TRUE(monitor.is_object()) << monitor;
  EXPECT_EQ(monitor["size"], (json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitor["scaleFactor"], static_cast<double>(scale));
  const int margin = 12 * scale;
  const json size = run(*toast, invoke("plugin:window|outer_size"));
  EXPECT_EQ(size, (json{{"width", 380 * scale}, {"height", 96 * scale}}));
  const json corner = {{"x", monitor["position"]["x"].get<int>() + 1920 - 380 * scale - margin},
                       {"y", monitor["position"]["y"].get<int>() + margin}};
  json position;
  for (int i = 0; i < 50 && position != corner; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    position = run(*toast, invoke("plugin:window|outer_position"));
  }
  EXPECT_EQ(position, corner);
  EXPECT_EQ(run(*toast, invoke("plugin:window|is_visible")), true);
  EXPECT_EQ(run(*toast, invoke("plugin:window|is_decorated")), false);
  EXPECT_EQ(run(*toast, invoke("plugin:window|is_resizable")), false);
  EXPECT_EQ(run(*toast, invoke("plugin:window|is_always_on_top")), true);
  bool focused = false;
  for (int i = 0; i < 50 && !focused; ++i) {
    focused = run(*toast, invoke("plugin:window|is_focused")) == true;
    if (!focused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(focused);

  // Xvfb has no compositing manager: what the page leaves clear must not show black. (The test
  // page paints its whole body; the huddle page leaves the toast's edges clear.)
  run(*toast,
      "document.documentElement.style.background = 'transparent';"
      "document.body.style.background = 'transparent'; document.body.innerHTML = '';"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
  const int inside_x = corner["x"].get<int>() + 190 * scale, inside_y = corner["y"].get<int>() + 48 * scale;
  std::optional<unsigned long> shown;
  for (int i = 0; i < 50 && shown != 0xffffffUL; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    shown = screen_pixel(inside_x, inside_y);
  }
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, 0xffffffUL) << "the toast's clear parts show colour " << std::hex << *shown;

  // Later ticks of the same huddle leave the toast alone: no second toast.
  since = web_->report_count();
  EXPECT_FALSE(toast_loaded(since, kTwoTicks)) << "toast opened twice";
  EXPECT_EQ(windows(main_page), kWithToast);

  huddle->stop();
  EXPECT_TRUE(windows_become(main_page, kMainOnly)) << "toast still there after Slack quit";
}

INSTANTIATE_TEST_SUITE_P(GdkScale, ToastPlacement, ::testing::Values(1, 2));

// The logger switch of the README shows the poller's debug records on standard error.
TEST_F(HuddleE2E, TheLoggerSwitchShowsThePollersDebugRecords) {
  auto huddle = slack({kHuddleWindow});
  ASSERT_TRUE(huddle);
  const std::string err = ::testing::TempDir() + "/huddle-switch.stderr";
  setenv("SPDLOG_LEVEL", "app_lib::huddle=debug", 1);
  auto since = web_->report_count();
  start_app(std::nullopt, err);
  unsetenv("SPDLOG_LEVEL");
  ASSERT_TRUE(toast_loaded(since, kTickAndLoad)) << "no toast";
  const std::string records = read_file(err);
  EXPECT_NE(records.find("[app_lib::huddle] [debug] huddle poller: slack pid=" + std::to_string(huddle->pid())),
            std::string::npos)
      << records;
}

TEST_F(HuddleE2E, MinimizedWideWindowWithASmallOneIsAHuddleUntilTheWindowsGo) {
  auto running = app_in_a_huddle({"utf8|Slack – general|1200|800|min|-|-", "utf8|Slack|300|200|normal|-|-"});
  ASSERT_TRUE(running.toast);
  running.slack->close_windows();  // the huddle ends while Slack keeps running
  EXPECT_TRUE(windows_become(running.main_page, kMainOnly)) << "toast still there after the huddle ended";
  auto since = web_->report_count();
  EXPECT_FALSE(toast_loaded(since, kTwoTicks));
}

TEST_F(HuddleE2E, SwitchedOffClosesAtOnceAndStaysClosedSwitchedOnReopensAtTheNextTick) {
  auto running = app_in_a_huddle();
  ASSERT_TRUE(running.toast);
  const std::string& main_page = running.main_page;

  // Arguments the switch cannot read change nothing.
  for (std::string args : {"{}", "{enabled: null}", "{enabled: 'false'}", "{enabled: 0}"}) {
    auto r = web_->run(main_page, invoke("set_huddle_detection_enabled", args));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok) << args;
    EXPECT_TRUE(r->error.starts_with("invalid args `enabled` for command `set_huddle_detection_enabled`"))
        << args << ": " << r->error;
  }
  EXPECT_EQ(windows(main_page), kWithToast);

  switch_detection(main_page, false);
  EXPECT_TRUE(windows_become(main_page, kMainOnly)) << "toast still there after switching off";
  auto since = web_->report_count();
  EXPECT_FALSE(toast_loaded(since, kTwoTicks)) << "toast came back while switched off";
  EXPECT_EQ(windows(main_page), kMainOnly);

  since = web_->report_count();
  switch_detection(main_page, true);
  EXPECT_TRUE(toast_loaded(since, kTickAndLoad)) << "switched on during the huddle: no toast";
  EXPECT_EQ(windows(main_page), kWithToast);
}

// A switch-off that lands while a tick is reading Slack's windows: that tick must not open the
// toast afterwards, or it would stay open with detection off. Holding the X server keeps the tick
// waiting in its reading while the page switches detection off.
TEST_F(HuddleE2E, SwitchedOffDuringATicksScanOpensNoToast) {
  auto running = app_in_a_huddle();
  ASSERT_TRUE(running.toast);
  const std::string& main_page = running.main_page;
  switch_detection(main_page, false);
  ASSERT_TRUE(windows_become(main_page, kMainOnly));

  // Switched on, the next tick would open the toast again; that tick starts while the server is
  // held, and the switch-off comes before it can read anything. The server is held before the
  // switch-on: a tick between the two would open the toast, whose window then waits for the
  // server, and the page's switch-off with it.
  std::size_t since = 0;
  {
    ServerGrab grab;
    ASSERT_TRUE(grab.ok());
    switch_detection(main_page, true);
    std::this_thread::sleep_for(3s);  // longer than a period: a tick has begun and waits
    auto off = web_->run(main_page, invoke("set_huddle_detection_enabled", "{enabled: false}"));
    ASSERT_TRUE(off && off->ok) << (off ? off->error : "no answer while the server was held");
    since = web_->report_count();
  }
  EXPECT_FALSE(toast_loaded(since, kTwoTicks)) << "a toast opened after detection was switched off";
  EXPECT_EQ(windows(main_page), kMainOnly);
}

TEST_F(HuddleE2E, ToastClosedByItsPageReturnsOnlyWithTheNextHuddle) {
  auto running = app_in_a_huddle();
  ASSERT_TRUE(running.toast);
  web_->post(*running.toast, invoke("plugin:window|close"));
  EXPECT_TRUE(windows_become(running.main_page, kMainOnly)) << "the page could not close its toast";
  auto since = web_->report_count();
  EXPECT_FALSE(toast_loaded(since, kTwoTicks)) << "reopened during the same huddle";

  running.slack->stop();  // this huddle ends; Slack comes back with a new one
  std::this_thread::sleep_for(kTwoTicks);
  since = web_->report_count();
  auto next = slack({kHuddleWindow});
  ASSERT_TRUE(next);
  EXPECT_TRUE(toast_loaded(since, kTickAndLoad)) << "no toast for the next huddle";
}

}  // namespace
}  // namespace e2e
