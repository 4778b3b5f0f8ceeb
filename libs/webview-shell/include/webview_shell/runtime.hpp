#pragma once
// The asynchronous task runtime: a thread pool for detached tasks (C++20 coroutines on Asio), a
// separate pool for blocking jobs that tasks can await, and an interval timer.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace webview_shell::runtime {

template <class T>
using Task = asio::awaitable<T>;

class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers, std::size_t blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::any_io_executor executor() { return workers_.get_executor(); }

  // Starts a detached task: nothing waits for it and nothing cancels it.
  void spawn(Task<void> task);

  // Runs `job` on the blocking pool and resumes the awaiting task on a worker with its result,
  // or with an error text when the job ended abnormally.
  template <class F, class R = std::invoke_result_t<F>>
  Task<std::expected<R, std::string>> spawn_blocking(F job) {
    using Result = std::expected<R, std::string>;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, job = std::move(job)](auto handler) mutable {
          auto resume_on = asio::get_associated_executor(handler, executor());
          asio::post(blocking_, [job = std::move(job), handler = std::move(handler), resume_on]() mutable {
            Result result = run_job<R>(job);
            asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        },
        asio::use_awaitable);
  }

  // Waits for the pools' threads; tasks still running are abandoned with the process.
  void join();

 private:
  template <class R, class F>
  static std::expected<R, std::string> run_job(F& job) {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        return {};
      } else {
        return job();
      }
    } catch (const std::exception& e) {
      return std::unexpected(std::string("blocking job failed: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("blocking job failed"));
    }
  }

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// The process-wide runtime, created on first use.
TaskRuntime& global();

// Ticks at start + n * period. An overdue tick completes at once; several overdue ticks complete
// one per call until the schedule has caught up. The schedule never shifts.
class IntervalTimer {
 public:
  IntervalTimer(asio::any_io_executor executor, std::chrono::steady_clock::duration period);
  Task<void> tick();

 private:
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace webview_shell::runtime
