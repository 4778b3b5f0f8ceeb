/*
 * Runs coroutine tasks on one thread pool, keeps a second pool for blocking work, and offers a
 * timer with a fixed schedule. Exceptions that escape a detached task end up as a line on stderr.
 */
#include "webview_shell/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace webview_shell::runtime {

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

// Both pools are told to stop before either is joined; join alone would wait for all outstanding
// work.
TaskRuntime::~TaskRuntime() {
  workers_.stop();
  blocking_.stop();
  join();
}

namespace {

void report_escaped(std::exception_ptr error) {
  if (!error) return;
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  // One write, so lines of tasks failing at the same time do not mix.
  const std::string line = "[runtime] detached task ended by an exception: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void TaskRuntime::spawn(Task<void> task) {
  asio::co_spawn(workers_, std::move(task), [](std::exception_ptr error) { report_escaped(std::move(error)); });
}

void TaskRuntime::join() {
  workers_.join();
  blocking_.join();
}

// hardware_concurrency may return 0 when the count is unknown, hence the minimum of two workers.
TaskRuntime& global() {
  // Never destroyed: detached tasks may still run while the process exits.
  static TaskRuntime* runtime = new TaskRuntime(std::max(2u, std::thread::hardware_concurrency()), 16);
  return *runtime;
}

IntervalTimer::IntervalTimer(asio::any_io_executor executor, std::chrono::steady_clock::duration period,
                             std::chrono::steady_clock::time_point first_tick)
    : timer_(std::move(executor)), period_(period), next_(first_tick) {}

Task<void> IntervalTimer::tick() {
  timer_.expires_at(next_);
  // Advances from the planned time, not from now, so delays do not add up; a late caller gets the
  // missed ticks at once.
  next_ += period_;
  co_await timer_.async_wait(asio::use_awaitable);
}

}  // namespace webview_shell::runtime
