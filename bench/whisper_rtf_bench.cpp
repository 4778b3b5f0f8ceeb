// Real-time factor of WhisperProvider::transcribe on jfk.wav with the base model and 4 threads,
// next to whisper.cpp's own command-line transcriber on the same model, threads and audio.
//
//   transcribe_rtf        transcribe() alone, model loaded once (what a capture pays per segment)
//   cli_inference_rtf     the CLI's own total minus its load time (state set-up, decoding, output)
//   process_rtf           a fresh process of ours: load, make the state, transcribe, exit
//   cli_process_rtf       the CLI doing the same in its own process
// The *_vs_* counters are medians of per-iteration ratios (1.0 = the same speed).
// Run: build-dir/bench/whisper_rtf_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "median.hpp"
#include "sound/wav.hpp"
#include "whisper_bench_support.hpp"
#include "whisper_provider.hpp"

namespace {

namespace fs = std::filesystem;
using meeting_capture::WhisperModel;
using meeting_capture::WhisperProvider;

constexpr std::int32_t THREADS = 4;
const fs::path MODEL = QUILLORA_BASE_TEST_MODEL;
const fs::path AUDIO = fs::path(QUILLORA_JFK_WAV);
const fs::path CLI = QUILLORA_WHISPER_CLI;
std::string g_self;

std::vector<float> jfk_samples() {
  auto wav = meeting_capture::test::read_wav(AUDIO);
  if (!wav) {
    std::cerr << "cannot read " << AUDIO << ": " << wav.error() << "\n";
    std::exit(1);
  }
  return meeting_capture::test::to_mono(*wav);
}

double audio_seconds(const std::vector<float>& samples) { return static_cast<double>(samples.size()) / 16000.0; }

// Runs a program with stdout to /dev/null and stderr to a file; returns its wall time in seconds.
double run_timed(std::vector<std::string> argv, const fs::path& stderr_file) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1.0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return std::chrono::duration<double>(end - start).count();
}

bool model_missing(benchmark::State& state) {
  if (MODEL.empty() || !fs::exists(MODEL)) {
    state.SkipWithError("the real base speech model is unavailable (not fetched at configure time)");
    return true;
  }
  return false;
}

struct CliRun {
  double wall = -1.0;       // whole process
  double inference = -1.0;  // its own total minus load time
};

CliRun run_cli(const fs::path& log) {
  CliRun run;
  run.wall = run_timed({CLI.string(), "-m", MODEL.string(), "-f", AUDIO.string(), "-t", std::to_string(THREADS), "-l",
                        "en", "-bo", "1", "-bs", "1", "-nth", "0.6", "-nfa"},
                       log);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.inference = bench::cli_inference_seconds(text.str()).value_or(-1.0);
  return run;
}

using bench::median;

// One iteration runs all three measurements back to back, in alternating order, so that a change
// in machine load hits both sides of each ratio alike; the ratios are medians over iterations.
void provider_vs_cli(benchmark::State& state) {
  if (model_missing(state)) return;
  const auto samples = jfk_samples();
  const double seconds = audio_seconds(samples);
  auto model = WhisperModel::load(MODEL);
  if (!model) {
    state.SkipWithError(model.error().text().c_str());
    return;
  }
  auto provider = model->create_provider(THREADS);
  if (!provider) {
    state.SkipWithError(provider.error().text().c_str());
    return;
  }
  const fs::path log = fs::temp_directory_path() / ("whisper-bench-" + std::to_string(getpid()) + ".log");
  std::vector<double> transcribe_s, provider_process_s, cli_process_s, cli_inference_s;
  std::vector<double> process_ratio, inference_ratio;
  bool forward = true;
  for (auto _ : state) {
    double t = 0.0;
    double wp = 0.0;
    CliRun cli;
    auto in_process = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto text = provider->transcribe(samples, "en");
      benchmark::DoNotOptimize(text);
      t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto own_process = [&] { wp = run_timed({g_self, "--transcribe-once", MODEL.string(), AUDIO.string()}, log); };
    if (forward) {
      in_process();
      own_process();
      cli = run_cli(log);
    } else {
      cli = run_cli(log);
      own_process();
      in_process();
    }
    forward = !forward;
    if (wp < 0 || cli.wall < 0 || cli.inference < 0) {
      state.SkipWithError("a transcriber process failed");
      break;
    }
    state.SetIterationTime(t + wp + cli.wall);
    transcribe_s.push_back(t);
    provider_process_s.push_back(wp);
    cli_process_s.push_back(cli.wall);
    cli_inference_s.push_back(cli.inference);
    process_ratio.push_back(wp / cli.wall);
    inference_ratio.push_back(t / cli.inference);
  }
  fs::remove(log);
  state.counters["transcribe_rtf"] = median(transcribe_s) / seconds;
  state.counters["cli_inference_rtf"] = median(cli_inference_s) / seconds;
  state.counters["transcribe_vs_cli_inference"] = median(inference_ratio);
  state.counters["process_rtf"] = median(provider_process_s) / seconds;
  state.counters["cli_process_rtf"] = median(cli_process_s) / seconds;
  state.counters["process_vs_cli_process"] = median(process_ratio);
}

// The provider's side of the process comparison: the same steps the CLI takes.
int transcribe_once(const char* model_path, const char* audio_path) {
  auto wav = meeting_capture::test::read_wav(audio_path);
  if (!wav) return 2;
  const auto samples = meeting_capture::test::to_mono(*wav);
  auto model = WhisperModel::load(model_path);
  if (!model) return 3;
  auto provider = model->create_provider(THREADS);
  if (!provider) return 4;
  auto text = provider->transcribe(samples, "en");
  if (!text) return 5;
  std::printf("%s\n", text->c_str());
  return 0;
}

}  // namespace

BENCHMARK(provider_vs_cli)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--transcribe-once") == 0) return transcribe_once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
