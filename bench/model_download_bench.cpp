// Model download throughput and memory: fetching and verifying a large file from a local HTTPS
// server, against `curl | sha256sum` on the same file in the same run.
//
// Run: build-<dir>/bench/model_download_bench [--benchmark_filter=...]
// Compare real_time of BM_EnsureModelDownloaded/N with BM_CurlPipedIntoSha256sum/N.
// peak_over_idle_MiB: how far the process's peak resident size rose above its size before the
// download (reset per iteration through /proc/self/clear_refs).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "meeting_capture/model.hpp"
#include "web/file_server.hpp"

namespace mc = meeting_capture;
namespace fs = std::filesystem;

namespace {

mc::testing::HttpsTestServer* server = nullptr;
mc::testing::TempDir* scratch = nullptr;

std::string file_name(std::int64_t mib) { return std::to_string(mib) + "mib.bin"; }

// VmRSS or VmHWM of this process in KiB.
std::int64_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_EnsureModelDownloaded(benchmark::State& state) {
  const std::string name = file_name(state.range(0));
  const std::string url = server->url("/files/" + name);
  const mc::ModelSpec spec{"bench", url, "model.bin", std::nullopt};
  const fs::path models = scratch->path() / "models";
  const mc::TrustedCertificates options{server->ca_file()};
  std::int64_t peak_over_idle = 0;
  std::uint64_t notices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(models);
    reset_peak_rss();
    const std::int64_t idle = status_kib("VmRSS");
    state.ResumeTiming();
    auto result = mc::ensure_model_downloaded(
        spec, models, [&](mc::DownloadProgress) { ++notices; }, options);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    peak_over_idle = std::max(peak_over_idle, status_kib("VmHWM") - idle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (state.range(0) << 20));
  state.counters["peak_over_idle_MiB"] = static_cast<double>(peak_over_idle) / 1024.0;
  state.counters["notices"] = static_cast<double>(notices) / static_cast<double>(state.iterations());
}

void BM_CurlPipedIntoSha256sum(benchmark::State& state) {
  const std::string command = "curl -sS --fail --cacert '" + server->ca_file().string() + "' '" +
                              server->url("/files/" + file_name(state.range(0))) + "' | sha256sum >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl | sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (state.range(0) << 20));
}

// Sizes in MiB: the small one shows that peak memory does not grow with the file.
BENCHMARK(BM_EnsureModelDownloaded)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlPipedIntoSha256sum)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  benchmark::Initialize(&argc, argv);
  auto owned_server = std::make_unique<mc::testing::HttpsTestServer>();
  auto owned_scratch = std::make_unique<mc::testing::TempDir>();
  server = owned_server.get();
  scratch = owned_scratch.get();
  if (const std::string error = server->start(); !error.empty()) {
    std::cerr << "model_download_bench: " << error << "\n";
    return 1;
  }
  for (const std::int64_t mib : {64, 512}) {
    mc::testing::write_pattern_file(server->root() / file_name(mib), static_cast<std::uint64_t>(mib) << 20);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
