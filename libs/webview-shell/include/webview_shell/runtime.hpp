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

// A task is a coroutine. Give it what it uses as parameters: they live in the coroutine's frame
// for as long as it runs. A capturing lambda must never be the coroutine itself: its captures stay
// in the lambda object, not in the frame, so a temporary one
// (`rt.spawn([call]() -> Task<void> { ... }())`) is destroyed when that statement ends, while the
// task has not even started, and the task then reads freed captures. Write a lambda without
// captures that takes everything as parameters
// (`rt.spawn([](Call call) -> Task<void> { ... }(std::move(call)))`), or a named function.
template <class T>
using Task = asio::awaitable<T>;

class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers, std::size_t blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::any_io_executor executor() { return workers_.get_executor(); }

  // Starts a detached task: nothing waits for it and nothing cancels it. An exception that ends
  // the task is written to standard error ("[runtime] detached task ended by an exception: …"),
  // so a task that dies does not vanish without a trace.
  void spawn(Task<void> task);

  // Runs `job` on the blocking pool and resumes the awaiting task on a worker with its result,
  // or with an error text when the job ended abnormally.
  // The job lives on the heap, owned by the blocking thread that runs it; nothing with a destructor
  // travels through Asio's initiation.
  //
  // Callers: hand the job over as a named variable (`auto job = ...; co_await
  // rt.spawn_blocking(std::move(job));`). g++ 12 destroys a temporary that is created inside a
  // co_await expression twice, so a lambda written right in the call frees its captures twice.
  template <class J, class F = std::decay_t<J>, class R = std::invoke_result_t<F&>>
  Task<std::expected<R, std::string>> spawn_blocking(J&& job) {
    using Result = std::expected<R, std::string>;
    F* work = new F(std::forward<J>(job));
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, work](auto handler) {
          auto resume_on = asio::get_associated_executor(handler, executor());
          asio::post(blocking_, [work, handler = std::move(handler), resume_on]() mutable {
            Result result = run_job<R>(*work);
            delete work;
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

// Ticks at first_tick + n * period (the first tick is due at construction unless given). An
// overdue tick completes at once; several overdue ticks complete one per call until the schedule
// has caught up. The schedule never shifts.
class IntervalTimer {
 public:
  IntervalTimer(asio::any_io_executor executor, std::chrono::steady_clock::duration period,
                std::chrono::steady_clock::time_point first_tick = std::chrono::steady_clock::now());
  Task<void> tick();

 private:
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace webview_shell::runtime
