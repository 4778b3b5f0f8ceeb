// Cost of building the whole application context once, as start-up does.
#include <benchmark/benchmark.h>

#include "quillora_config/context.hpp"
#include "webview_shell/builtin_manifests.hpp"

namespace {

// Baseline: only the access table (the 14 manifests), without grants or configuration.
void BM_AccessTableOnly(benchmark::State& state) {
  for (auto _ : state) {
    webview_shell::AccessTable table;
    webview_shell::insert_builtin_manifests(table);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_AccessTableOnly)->Unit(benchmark::kMicrosecond);

void BM_BuildContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = quillora::config::build_context(quillora::config::embedded_assets());
    if (!context) state.SkipWithError(context.error().c_str());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
