// Huddle detection's application side against a real X display (run under
// tests/support/with-x11.sh): one tick's reading of a stand-in Slack, the huddle state's
// changes, the detection switch, and their debug records.
#include "huddle/poller.hpp"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "huddle_detect/ax.hpp"
#include "quillora_config/context.hpp"
#include "slack/fake_slack_process.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/log.hpp"

namespace {

namespace huddle = app_lib::huddle;
namespace ax = huddle_detect::ax;
using huddle_detect::testing::FakeSlack;
using webview_shell::runtime::Task;

// Collects the records of the huddle target while it lives, at debug level or at `level`.
class Records {
 public:
  // Adds a ring buffer to the logger that the code under test writes to. It collects from here on,
  // so create it after any step whose own records must not count.
  explicit Records(spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(webview_shell::log::target(huddle::kLogTarget)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // Gives `name|level|text`, the shape debug_record builds. The empty last argument drops the
    // line end, so a record compares equal to a plain string.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%n|%l|%v", spdlog::pattern_time_type::local, ""));
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~Records() {
    // Removes all sinks of the logger, not just this one, and turns it off. Two of these objects
    // must therefore not be alive at the same time.
    logger_->sinks().clear();
    logger_->set_level(spdlog::level::off);
  }
  // Holds at most the last 64 records, oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::string debug_record(const std::string& text) { return std::string(huddle::kLogTarget) + "|debug|" + text; }

// Runs one read_huddle on the global runtime and blocks until its value is there. No value means
// that the tick was skipped; false means that it looked and found no huddle.
std::optional<bool> read_once() {
  std::promise<std::optional<bool>> done;
  auto answer = done.get_future();
  // The promise is passed as a parameter and not captured: parameters are copied into the
  // coroutine's frame, while captures live in the lambda object, which is gone at the end of this
  // statement although the coroutine may still run.
  webview_shell::runtime::global().spawn([](std::promise<std::optional<bool>>* out) -> Task<void> {
    out->set_value(co_await huddle::read_huddle());
  }(&done));
  return answer.get();
}

// The application, built but not running: enough for its state and its window lookups.
webview_shell::App& application() {
  // Shared by the tests of one process, so the huddle state carries over from one to the next. A
  // test that depends on it calls set_state first.
  static webview_shell::App app = [] {
    webview_shell::Builder builder;
    builder.manage(std::make_shared<huddle::HuddleState>());
    auto context = quillora::config::build_context(quillora::config::embedded_assets());
    if (!context) throw std::runtime_error(context.error());
    auto built = builder.build(std::move(*context));
    if (!built) throw std::runtime_error(built.error());
    return *built;
  }();
  return app;
}

// Copies the state and lets go of the lock on return, so no test holds it while it calls code that
// takes the same lock. A poisoned lock gives a default state.
huddle::HuddleManager snapshot() {
  auto lock = application().state<huddle::HuddleState>()->lock();
  return lock ? **lock : huddle::HuddleManager{};
}

void set_state(huddle::HuddleManager value) {
  auto lock = application().state<huddle::HuddleState>()->lock();
  if (lock) **lock = value;
}

class HuddleTick : public ::testing::Test {
 protected:
  // Throws on failure because the ASSERT macros work only in functions that return void; the
  // exception fails the test just as well.
  static FakeSlack launch(const std::vector<std::string>& args) {
    auto fake = FakeSlack::launch(args);
    if (!fake) throw std::runtime_error(fake.error());
    return std::move(*fake);
  }
  // Window managers act asynchronously: read until the scan has settled on `windows` windows.
  static std::vector<ax::WindowInfo> settled(pid_t pid, std::size_t windows) {
    std::vector<ax::WindowInfo> seen;
    // At most 500 rounds of 20 ms, about ten seconds. When the count is never reached, the last
    // reading is returned and the caller's check of the size fails.
    for (int i = 0; i < 500; ++i) {
      seen = ax::list_windows(pid);
      if (seen.size() == windows) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }
};

TEST_F(HuddleTick, ReadsSlackAndWritesItsRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> windows;
    bool active;
  };
  // No title in the second row speaks of a huddle: the small window beside the minimized wide one
  // is what counts there. The last row has a running Slack without windows, which is not the same
  // as no Slack.
  const std::vector<Case> cases = {
      {"huddle title", {"utf8|Huddle with Anna|380|96|normal|-|-"}, true},
      {"minimized wide window and small window",
       {"utf8|Slack – general|1200|800|min|-|-", "utf8|Slack|380|96|normal|-|-"},
       true},
      {"ordinary window", {"utf8|Slack – general|1200|800|normal|-|-"}, false},
      {"no windows", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& w : c.windows) args.insert(args.end(), {"--window", w});
    FakeSlack slack = launch(args);
    const auto windows = settled(slack.pid(), c.windows.size());
    ASSERT_EQ(windows.size(), c.windows.size()) << c.name;
    // Only one row has two windows. The count can be right before the window manager has minimized
    // the first, and the tick would then read a different picture.
    if (c.windows.size() == 2) {
      ASSERT_TRUE(windows[0].minimized) << c.name << ": not minimized yet";
    }

    Records records;
    EXPECT_EQ(read_once(), std::optional<bool>(c.active)) << c.name;
    // Comparing the whole list also proves that a tick writes exactly one record. Its text is
    // built from the windows seen above, so they must not change between the two scans.
    EXPECT_EQ(records.lines(), std::vector<std::string>{debug_record(
                                   "huddle poller: slack pid=" + std::to_string(slack.pid()) + ", " +
                                   std::to_string(windows.size()) + " window(s): " + ax::to_debug_string(windows))})
        << c.name;
  }
}

TEST_F(HuddleTick, NoSlackIsNoHuddle) {
  Records records;
  // A missing process is an answer, false, and not a skipped tick, so a huddle that was on can be
  // seen to end when Slack quits.
  EXPECT_EQ(read_once(), std::optional<bool>(false));
  EXPECT_EQ(records.lines(), std::vector<std::string>{debug_record("huddle poller: Slack process not found")});
}

TEST_F(HuddleTick, UntrustedTickIsSkipped) {
  FakeSlack slack = launch({"--window", "utf8|Huddle|380|96|normal|-|-"});
  // Copied into a string, since the pointer from getenv need not outlive the unsetenv below.
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  std::optional<bool> answer;
  std::vector<std::string> lines;
  {
    Records records;
    answer = read_once();
    lines = records.lines();
  }
  // Put back before anything is checked, so later tests in this process find their display again.
  // That is why the answer and the records are carried out of the block.
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{debug_record("huddle poller: accessibility not trusted, skipping tick")});
}

// The system installs no sink and never lowers the level: nothing reaches a sink then, and a
// sink above debug sees nothing either.
TEST_F(HuddleTick, NoRecordsUnlessDebugIsAdmitted) {
  FakeSlack slack = launch({"--window", "utf8|Huddle|380|96|normal|-|-"});
  ASSERT_EQ(settled(slack.pid(), 1).size(), 1u);
  for (auto level : {spdlog::level::off, spdlog::level::info}) {
    Records records(level);
    // The tick must still find the huddle, so the empty list below is not the result of a tick
    // that gave up early.
    EXPECT_EQ(read_once(), std::optional<bool>(true));
    EXPECT_TRUE(huddle::set_huddle_detection_enabled(true, application(), *application().state<huddle::HuddleState>())
                    .is_null());
    EXPECT_TRUE(records.lines().empty());
  }
}

// The first tick scans at once, not a period after the start: with a period of an hour, the
// first scan's record comes at all only then.
TEST(HuddlePoller, FirstScanComesAtOnce) {
  webview_shell::Builder builder;
  builder.manage(std::make_shared<huddle::HuddleState>());  // a state of its own: the poller goes on
  auto context = quillora::config::build_context(quillora::config::embedded_assets());
  ASSERT_TRUE(context);
  auto app = builder.build(std::move(*context));
  ASSERT_TRUE(app) << app.error();
  // In place before the poller starts, because the first scan may run on another thread before
  // spawn_poller returns.
  Records records;
  huddle::spawn_poller(*app, std::chrono::hours(1));
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // against a hang only
  while (records.lines().empty() && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(records.lines(), std::vector<std::string>{debug_record("huddle poller: Slack process not found")});
}

TEST(HuddleState, TicksActOnlyOnChanges) {
  struct Case {
    const char* name;
    bool last_active, enabled, active, last_active_after;
  };
  // A huddle that begins with detection on opens the toast: the end-to-end tests have those.
  const Case cases[] = {
      {"huddle goes on", true, true, true, true},
      {"huddle ended", true, true, false, false},
      {"still none", false, true, false, false},
      {"switched off during the tick's scan", false, false, true, false},
  };
  for (const auto& c : cases) {
    // The last case is a scan that began with detection on and ended after it was switched off:
    // its true must not be stored, so last_active stays false.
    set_state({c.last_active, c.enabled});
    EXPECT_TRUE(huddle::on_poll_tick(application(), c.active)) << c.name;
    EXPECT_EQ(snapshot().last_active, c.last_active_after) << c.name;
    EXPECT_EQ(snapshot().detection_enabled, c.enabled) << c.name;
  }
}

TEST(HuddleState, SwitchResetsTheHuddleActedOnBothWays) {
  for (bool enabled : {false, true, true}) {
    // Starts from the opposite switch position with a huddle already acted on, so both fields have
    // to change. For false, last_active and detection_enabled go from true, true to false, false;
    // for true, from true, false to false, true.
    set_state({true, !enabled});
    Records records;
    auto& state = *application().state<huddle::HuddleState>();
    EXPECT_TRUE(huddle::set_huddle_detection_enabled(enabled, application(), state).is_null());
    EXPECT_EQ(snapshot().detection_enabled, enabled);
    // With this cleared, a huddle that is still going on counts as a new one at the next tick with
    // detection on.
    EXPECT_FALSE(snapshot().last_active);
    EXPECT_EQ(records.lines(), std::vector<std::string>{debug_record(std::string("huddle poller: detection ") +
                                                                     (enabled ? "enabled" : "disabled"))});
  }
}

TEST(HuddleState, PoisonedLockEndsTheTickWithItsText) {
  huddle::HuddleState poisoned;
  // The exception leaves the block while the lock is held, and that poisons the state. The
  // assertion after it confirms this before the rest relies on it.
  try {
    auto lock = poisoned.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(poisoned.lock());
  // A state of its own, registered on a second application.
  webview_shell::Builder builder;
  // The pointer only lends out the local object, so its deleter does nothing. `poisoned` is
  // declared before the builder and the application and is therefore destroyed after them.
  auto state = std::shared_ptr<huddle::HuddleState>(&poisoned, [](huddle::HuddleState*) {});
  builder.manage(state);
  auto context = quillora::config::build_context(quillora::config::embedded_assets());
  ASSERT_TRUE(context);
  auto second = builder.build(std::move(*context));
  ASSERT_TRUE(second) << second.error();
  // The failed lock comes back as an error value for the caller to handle; nothing is thrown.
  auto acted = huddle::on_poll_tick(*second, true);
  ASSERT_FALSE(acted);
  EXPECT_EQ(acted.error(), "huddle state mutex poisoned");
}

}  // namespace
