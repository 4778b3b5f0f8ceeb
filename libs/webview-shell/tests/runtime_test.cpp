// Task runtime: detached tasks, awaited blocking jobs, interval ticks that catch up.
#include "webview_shell/runtime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "webview_shell/log.hpp"

namespace webview_shell::runtime {
namespace {

using namespace std::chrono_literals;

// Coroutines take what they use as parameters: a capturing lambda would die before its body runs.
Task<void> answer_from_blocking_pool(TaskRuntime* rt, std::promise<std::pair<int, bool>>* done) {
  auto caller = std::this_thread::get_id();
  auto job_thread = std::make_shared<std::thread::id>();
  auto job = [job_thread] {
    *job_thread = std::this_thread::get_id();
    return 41 + 1;
  };
  auto r = co_await rt->spawn_blocking(std::move(job));
  done->set_value({r.value_or(-1), *job_thread != caller});
}

Task<void> failing_job(TaskRuntime* rt, std::promise<std::expected<void, std::string>>* done) {
  auto job = [] { throw std::runtime_error("boom"); };
  done->set_value(co_await rt->spawn_blocking(std::move(job)));
}

using Clock = std::chrono::steady_clock;

// Awaits `count` ticks and answers the instant each one completed; after tick `pause_after` it
// keeps its thread busy for four periods, so the next ticks fall due meanwhile.
Task<void> record_ticks(Clock::duration period, Clock::time_point first, int count,
                        std::promise<std::vector<Clock::time_point>>* done, int pause_after = -1) {
  IntervalTimer timer(co_await asio::this_coro::executor, period, first);
  std::vector<Clock::time_point> at;
  for (int i = 0; i < count; ++i) {
    co_await timer.tick();
    at.push_back(Clock::now());
    if (i == pause_after) std::this_thread::sleep_for(4 * period);
  }
  done->set_value(at);
}

Task<void> throw_after_a_suspension(std::string what) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error(what);
}

Task<void> set(std::promise<void>* done) {
  done->set_value();
  co_return;
}

// Standard error goes to a file for the scope.
class CapturedStderr {
 public:
  CapturedStderr() : path_(std::filesystem::temp_directory_path() / ("runtime-test-" + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(path_);
  }
  // Waits, bounded, until the captured text holds `needle`; answers the text.
  std::string wait_for(const std::string& needle) {
    std::string text;
    for (int i = 0; i < 500 && text.find(needle) == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream in(path_);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(TaskRuntime, DetachedTaskAwaitsBlockingJobOnAnotherThread) {
  TaskRuntime rt(2, 2);
  std::promise<std::pair<int, bool>> done;
  rt.spawn(answer_from_blocking_pool(&rt, &done));
  auto [value, other_thread] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(other_thread);
}

// The shape in which the application hands a command to a task: the call and the handler are
// parameters of a detached coroutine, and the handler's own task is awaited.
TEST(TaskRuntime, DetachedTaskOwnsItsParametersUntilItEnds) {
  TaskRuntime rt(2, 2);
  std::promise<int> done;
  std::function<Task<int>(int)> handler = [&rt](int v) -> Task<int> {
    auto job = [v] { return v * 7; };
    auto r = co_await rt.spawn_blocking(std::move(job));
    co_return r.value_or(-1);
  };
  rt.spawn([](std::shared_ptr<int> call, std::function<Task<int>(int)> h, std::promise<int>* out) -> Task<void> {
    auto answer = co_await h(*call);
    out->set_value(answer);
  }(std::make_shared<int>(6), handler, &done));
  EXPECT_EQ(done.get_future().get(), 42);
}

TEST(TaskRuntime, BlockingJobThatThrowsComesBackAsError) {
  TaskRuntime rt(1, 1);
  std::promise<std::expected<void, std::string>> done;
  rt.spawn(failing_job(&rt, &done));
  auto r = done.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("boom"), std::string::npos);
}

TEST(TaskRuntime, ExceptionEndingADetachedTaskIsReportedAndTheRuntimeGoesOn) {
  TaskRuntime rt(1, 1);
  CapturedStderr err;
  rt.spawn(throw_after_a_suspension("lost connection"));
  const std::string text = err.wait_for("lost connection");
  EXPECT_NE(text.find("[runtime] detached task ended by an exception: lost connection\n"), std::string::npos) << text;
  std::promise<void> done;
  rt.spawn(set(&done));
  done.get_future().get();
}

// Tick n never completes before first + n * period, also when the task comes back late.
TEST(IntervalTimer, TicksAreNeverEarly) {
  TaskRuntime rt(1, 1);
  const auto period = 30ms;
  const auto first = Clock::now();
  std::promise<std::vector<Clock::time_point>> done;
  rt.spawn(record_ticks(period, first, 6, &done, /*pause_after=*/1));
  auto at = done.get_future().get();
  ASSERT_EQ(at.size(), 6u);
  for (std::size_t n = 0; n < at.size(); ++n) EXPECT_GE(at[n], first + static_cast<int>(n) * period) << n;
}

// Ticks due long ago complete without waiting for a period each: with a period of an hour, the
// seven ticks due within the last six hours and now could not complete otherwise.
TEST(IntervalTimer, OverdueTicksCatchUpOneByOneWithoutWaiting) {
  std::promise<std::vector<Clock::time_point>> done;
  TaskRuntime rt(1, 1);
  const auto period = std::chrono::hours(1);
  const auto start = Clock::now();
  rt.spawn(record_ticks(period, start - 6 * period, 7, &done));
  auto ticks = done.get_future();
  ASSERT_EQ(ticks.wait_for(60s), std::future_status::ready) << "a tick waited for its period";
  auto at = ticks.get();
  ASSERT_EQ(at.size(), 7u);
  EXPECT_LT(at.back() - start, period);
}

TEST(Log, TargetsHaveNoSinkAndAreOff) {
  auto logger = log::target("app_lib::huddle");
  EXPECT_TRUE(logger->sinks().empty());
  EXPECT_FALSE(logger->should_log(spdlog::level::debug));
  EXPECT_EQ(log::target("app_lib::huddle"), logger);
  log::debug("app_lib::huddle", "formed only when admitted {}", 1);
}

// What two targets write to standard error in a fresh process whose SPDLOG_LEVEL is `setting`
// (unset when null): the switch is read once per process.
std::string records_with_switch(const char* setting) {
  const std::string file = ::testing::TempDir() + "/log-switch.stderr";
  std::filesystem::remove(file);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (setting) setenv("SPDLOG_LEVEL", setting, 1);
        else unsetenv("SPDLOG_LEVEL");
        if (!std::freopen(file.c_str(), "w", stderr)) std::_Exit(3);
        log::debug("app_lib::huddle", "huddle poller: detection {}", "enabled");
        log::target("other::target")->info("another target");
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogDeathTest, TheEnvironmentSwitchShowsTheTargetsItNamesOnStandardError) {
  auto named = records_with_switch("app_lib::huddle=debug");
  EXPECT_NE(named.find("[app_lib::huddle] [debug] huddle poller: detection enabled\n"), std::string::npos) << named;
  EXPECT_EQ(named.find("another target"), std::string::npos) << named;

  auto all = records_with_switch("debug");
  EXPECT_NE(all.find("[app_lib::huddle] [debug] huddle poller: detection enabled"), std::string::npos) << all;
  EXPECT_NE(all.find("[other::target] [info] another target"), std::string::npos) << all;

  auto above = records_with_switch("app_lib::huddle=info");
  EXPECT_EQ(above, "");
  EXPECT_EQ(records_with_switch(nullptr), "");
  EXPECT_EQ(records_with_switch("app_lib::huddle=off"), "");
}

}  // namespace
}  // namespace webview_shell::runtime
