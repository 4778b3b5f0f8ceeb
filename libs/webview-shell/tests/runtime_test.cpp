// Task runtime: detached tasks, awaited blocking jobs, interval ticks that catch up.
#include "webview_shell/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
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

Task<void> record_ticks(std::promise<std::vector<std::chrono::steady_clock::duration>>* done) {
  IntervalTimer timer(co_await asio::this_coro::executor, 100ms);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> at;
  co_await timer.tick();  // due at once
  at.push_back(std::chrono::steady_clock::now() - start);
  std::this_thread::sleep_for(350ms);  // ticks 1..3 fall due meanwhile
  for (int i = 0; i < 4; ++i) {
    co_await timer.tick();
    at.push_back(std::chrono::steady_clock::now() - start);
  }
  done->set_value(at);
}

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

TEST(IntervalTimer, FirstTickAtOnceAndOverdueTicksCatchUpOneByOne) {
  TaskRuntime rt(1, 1);
  std::promise<std::vector<std::chrono::steady_clock::duration>> done;
  rt.spawn(record_ticks(&done));
  auto at = done.get_future().get();
  EXPECT_LT(at[0], 80ms);
  // The three overdue ticks come straight after the sleep; the fourth waits for its slot at 400 ms.
  EXPECT_LT(at[3] - at[1], 80ms);
  EXPECT_GE(at[4], 399ms);
}

TEST(Log, TargetsHaveNoSinkAndAreOff) {
  auto logger = log::target("app_lib::huddle");
  EXPECT_TRUE(logger->sinks().empty());
  EXPECT_FALSE(logger->should_log(spdlog::level::debug));
  EXPECT_EQ(log::target("app_lib::huddle"), logger);
  log::debug("app_lib::huddle", "formed only when admitted {}", 1);
}

}  // namespace
}  // namespace webview_shell::runtime
