// Cost of one huddle scan: find Slack's main process and read its 10 windows, on a private X
// display with a window manager. Run under the X wrapper:
//   tests/support/with-x11.sh build/bench/huddle_scan_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "huddle_detect/ax.hpp"
#include "huddle_detect/huddle_rule.hpp"
#include "huddle_detect/permissions.hpp"
#include "support/fake_slack_process.hpp"

namespace {

namespace ax = huddle_detect::ax;
std::int32_t g_slack_pid = 0;

double process_count() {
  double n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
  }
  return n;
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
BENCHMARK(BM_Scan)->Unit(benchmark::kMicrosecond);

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args{"--helpers", "4"};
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
  slack->stop();
  return 0;
}
