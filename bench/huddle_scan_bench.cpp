// Cost of one huddle scan (find Slack's main process, read its 10 windows) and of one poller
// tick of the application (trust check, scan on the blocking pool, rule) measured in the same run,
// with about 200 processes on the machine; then the poller's CPU share at its real 2.5 s period.
// Run under the X wrapper:
//   tests/support/with-x11.sh build/bench/huddle_scan_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "huddle/poller.hpp"
#include "huddle_detect/ax.hpp"
#include "huddle_detect/huddle_rule.hpp"
#include "huddle_detect/permissions.hpp"
#include "slack/fake_slack_process.hpp"

namespace {

namespace ax = huddle_detect::ax;
using webview_shell::runtime::Task;
std::int32_t g_slack_pid = 0;
constexpr int kProcesses = 200;

int process_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
  }
  return n;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `ticks` ticks of the poller's reading on the task runtime and waits for them; with a
// period, on the poller's interval timer.
void run_ticks(int ticks, std::chrono::steady_clock::duration period) {
  std::promise<void> done;
  auto finished = done.get_future();
  webview_shell::runtime::global().spawn(
      [](int n, std::chrono::steady_clock::duration every, std::promise<void>* out) -> Task<void> {
        webview_shell::runtime::IntervalTimer timer(webview_shell::runtime::global().executor(), every);
        for (int i = 0; i < n; ++i) {
          if (every.count() > 0) co_await timer.tick();
          benchmark::DoNotOptimize(co_await app_lib::huddle::read_huddle());
        }
        out->set_value();
      }(ticks, period, &done));
  finished.get();
}

// What the poller runs on each tick once trust is given.
void BM_Scan(benchmark::State& state) {
  for (auto _ : state) {
    auto pid = ax::find_slack_pid();
    auto windows = ax::list_windows(pid.value_or(0));
    if (windows.size() != 10) state.SkipWithError("expected 10 windows");
    benchmark::DoNotOptimize(huddle_detect::is_huddle_active(windows));
  }
  state.counters["processes"] = process_count();
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindSlackPid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ax::find_slack_pid());
  state.counters["processes"] = process_count();
}
BENCHMARK(BM_FindSlackPid)->Unit(benchmark::kMicrosecond);

void BM_ListWindows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ax::list_windows(g_slack_pid));
}
BENCHMARK(BM_ListWindows)->Unit(benchmark::kMicrosecond);

// Baseline: opening the display and one round trip, the least any per-call connection costs.
void BM_TrustCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(huddle_detect::permissions::accessibility_trusted());
}
BENCHMARK(BM_TrustCheck)->Unit(benchmark::kMicrosecond);

void BM_PollerTick(benchmark::State& state) {
  for (auto _ : state) run_ticks(1, {});
  state.counters["processes"] = process_count();
}
BENCHMARK(BM_PollerTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int helpers = std::max(0, kProcesses - process_count() - 1);
  std::vector<std::string> args{"--helpers", std::to_string(helpers)};
  for (int i = 0; i < 10; ++i) {
    args.push_back("--window");
    args.push_back("utf8|Slack – channel " + std::to_string(i) + "|" + std::to_string(500 + 50 * i) + "|400|" +
                   (i == 0 ? "min" : "normal") + "|normal|browser-window");
  }
  auto slack = huddle_detect::testing::FakeSlack::launch(args);
  if (!slack) {
    std::fprintf(stderr, "huddle_scan_bench: %s (run it under tests/support/with-x11.sh)\n", slack.error().c_str());
    return 1;
  }
  g_slack_pid = slack->pid();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The poller at its real period: CPU time of this process over whole periods.
  constexpr int kTicks = 8;
  constexpr auto kPeriod = std::chrono::milliseconds(2500);
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  run_ticks(kTicks + 1, kPeriod);  // the first tick is due at once: kTicks whole periods follow
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  std::printf("poller at 2.5 s: %d ticks in %.1f s wall, %.2f ms CPU, %.4f %% of one core (processes: %d)\n",
              kTicks + 1, wall, cpu * 1e3, 100.0 * cpu / wall, process_count());
  slack->stop();
  return 0;
}
