/*
 * Runs posted jobs in order on the GLib main loop. The first post schedules drain, and g_scheduled
 * stops later posts from adding a second source. Drain takes batches until the queue is empty,
 * then clears the flag under the same lock, so no job is stranded.
 */
#include "main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace webview_shell::detail {
namespace {

std::thread::id g_main_thread = std::this_thread::get_id();
std::mutex g_lock;
std::deque<std::function<void()>> g_jobs;
bool g_scheduled = false;

// One idle source drains the whole queue, so jobs keep the order in which they were posted.
gboolean drain(gpointer) {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(g_lock);
      if (g_jobs.empty()) {
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      batch.swap(g_jobs);
    }
    // Jobs run without the lock, so they may post more; those go into the next batch.
    for (auto& job : batch) job();
  }
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

void post_to_main(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(g_lock);
    g_jobs.push_back(std::move(job));
    if (!g_scheduled) {
      g_scheduled = true;
      schedule = true;
    }
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace webview_shell::detail
