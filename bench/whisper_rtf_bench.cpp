// Real-time factor of WhisperProvider::transcribe on jfk.wav with the base model and 4 threads,
// next to whisper.cpp's own command-line transcriber on the same model, threads and audio.
//
// Three figures, all measured in this run:
//   provider_transcribe  - transcribe() alone, model loaded once (what a capture pays per segment)
//   provider_process     - a fresh process: load, make the state, transcribe, exit
//   cli_process          - whisper.cpp's CLI, the same steps in its own process
// The two process figures are the like-for-like comparison (the CLI cannot be timed without its
// load); cli_inference_rtf is the CLI's own total minus load time, for reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "meeting_capture/whisper_provider.hpp"
#include "wav.hpp"

namespace {

namespace fs = std::filesystem;
using meeting_capture::WhisperModel;
using meeting_capture::WhisperProvider;

constexpr std::int32_t THREADS = 4;
const fs::path MODEL = QUILLORA_BASE_TEST_MODEL;
const fs::path AUDIO = fs::path(QUILLORA_FIXTURES_DIR) / "jfk.wav";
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

void provider_transcribe(benchmark::State& state) {
  if (model_missing(state)) return;
  const auto samples = jfk_samples();
  auto model = WhisperModel::load(MODEL);
  auto provider = model->create_provider(THREADS);
  if (!provider) {
    state.SkipWithError(provider.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto text = provider->transcribe(samples, "en");
    benchmark::DoNotOptimize(text);
  }
  state.counters["rtf"] = benchmark::Counter(audio_seconds(samples) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void process_benchmark(benchmark::State& state, const std::vector<std::string>& argv, bool parse_cli_timings) {
  if (model_missing(state)) return;
  const double seconds = audio_seconds(jfk_samples());
  const fs::path log = fs::temp_directory_path() / ("whisper-bench-" + std::to_string(getpid()) + ".log");
  double total = 0.0;
  double inference = 0.0;
  for (auto _ : state) {
    const double wall = run_timed(argv, log);
    if (wall < 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      break;
    }
    state.SetIterationTime(wall);
    total += wall;
    if (parse_cli_timings) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      std::smatch load, all;
      static const std::regex load_re(R"(load time =\s*([0-9.]+) ms)");
      static const std::regex total_re(R"(total time =\s*([0-9.]+) ms)");
      if (std::regex_search(s, load, load_re) && std::regex_search(s, all, total_re)) {
        inference += (std::stod(all[1]) - std::stod(load[1])) / 1000.0;
      }
    }
  }
  fs::remove(log);
  const auto n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["rtf"] = total / n / seconds;
    if (parse_cli_timings) state.counters["cli_inference_rtf"] = inference / n / seconds;
  }
}

void provider_process(benchmark::State& state) {
  process_benchmark(state, {g_self, "--transcribe-once", MODEL.string(), AUDIO.string()}, false);
}

void cli_process(benchmark::State& state) {
  process_benchmark(state,
                    {CLI.string(), "-m", MODEL.string(), "-f", AUDIO.string(), "-t", std::to_string(THREADS), "-l",
                     "en", "-bo", "1", "-bs", "1", "-nth", "0.6", "-nfa"},
                    true);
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

BENCHMARK(provider_transcribe)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(provider_process)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);
BENCHMARK(cli_process)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--transcribe-once") == 0) return transcribe_once(argv[2], argv[3]);
  // Interleave the repetitions of the three so that all see the same machine state.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
