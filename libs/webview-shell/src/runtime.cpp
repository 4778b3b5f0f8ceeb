#include "webview_shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace webview_shell::runtime {

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() {
  workers_.stop();
  blocking_.stop();
  join();
}

void TaskRuntime::spawn(Task<void> task) {
  asio::co_spawn(workers_, std::move(task), asio::detached);
}

void TaskRuntime::join() {
  workers_.join();
  blocking_.join();
}

TaskRuntime& global() {
  // Never destroyed: detached tasks may still run while the process exits.
  static TaskRuntime* runtime = new TaskRuntime(std::max(2u, std::thread::hardware_concurrency()), 16);
  return *runtime;
}

IntervalTimer::IntervalTimer(asio::any_io_executor executor, std::chrono::steady_clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(std::chrono::steady_clock::now()) {}

Task<void> IntervalTimer::tick() {
  timer_.expires_at(next_);
  next_ += period_;
  co_await timer_.async_wait(asio::use_awaitable);
}

}  // namespace webview_shell::runtime
