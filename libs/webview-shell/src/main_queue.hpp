#pragma once
// Work posted to the main thread's GLib loop, run strictly in posting order.
#include <functional>
#include <future>
#include <type_traits>

namespace webview_shell::detail {

bool on_main_thread();
void mark_main_thread();
// Queues the job for the main loop and returns at once.
void post_to_main(std::function<void()> job);

// Runs the job on the main thread and waits for its result (inline when already there).
template <class F>
auto call_on_main(F&& job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return job();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace webview_shell::detail
