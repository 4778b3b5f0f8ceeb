// Cost of one microphone-status query: answered from the long-lived audio-server connection,
// against the baseline of a fresh connection per query (what each query cost before the status
// was kept in memory). Run under tests/support/with-pulse.sh.
#include <benchmark/benchmark.h>

#include "microphone_permission.hpp"

namespace {

using meeting_capture::PulseMicrophonePermission;

void BM_StatusFromTheKeptConnection(benchmark::State& state) {
  PulseMicrophonePermission platform;
  if (meeting_capture::microphone_status(platform) != meeting_capture::MIC_AUTHORIZED)
    return state.SkipWithError("no audio server");
  for (auto _ : state) benchmark::DoNotOptimize(meeting_capture::microphone_status(platform));
}
BENCHMARK(BM_StatusFromTheKeptConnection);

void BM_StatusFromAFreshConnection(benchmark::State& state) {
  for (auto _ : state) {
    PulseMicrophonePermission platform;
    benchmark::DoNotOptimize(meeting_capture::microphone_status(platform));
  }
}
BENCHMARK(BM_StatusFromAFreshConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
