// Transcription while another process competes for the same cores, as the call of a meeting does:
// the real base model on jfk.wav with 2 threads, everything pinned to the 2 cores given, each
// program alone and next to one busy process (a spinning loop at the same priority) pinned to the
// same cores.
//
//   provider    WhisperProvider::transcribe in this process (the product's path), model loaded once
//   cli         whisper.cpp's command-line transcriber, built with the project's whisper.cpp
//               (patched): its own inference time (total minus load)
//   stock cli   the same program from the same checksummed source without the project's patches,
//               built for this benchmark only: the anchor, what transcription cost before them
//
// For each: the median time alone and with the competitor (min-max over the repetitions), and the
// median of the per-repetition ratios. The cases of one repetition run back to back, in the
// opposite order in the next one, so that a change in the machine's load hits all alike.
//
// Usage: whisper_compete_bench --cores A,B [--reps N]
//   Pick two cores that nothing else uses at the time (the tool prints their load before it
//   starts); build the anchor first: cmake --build build --target whisper_stock_cli
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "median.hpp"
#include "sound/wav.hpp"
#include "whisper_bench_support.hpp"
#include "whisper_provider.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t THREADS = 2;
const fs::path MODEL = QUILLORA_BASE_TEST_MODEL;
const fs::path AUDIO = QUILLORA_JFK_WAV;
const fs::path CLI = QUILLORA_WHISPER_CLI;
const fs::path STOCK_CLI = QUILLORA_WHISPER_STOCK_CLI;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "whisper_compete_bench: " << message << "\n";
  std::exit(1);
}

// The competitor: a process that never waits.
[[noreturn]] void spin() {
  for (;;) asm volatile("" ::: "memory");
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// CPU time of a process in clock ticks, or -1 once it is gone.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// A spinning child of this process (same priority, same cores), running once the constructor
// returns; killed by the destructor.
class Competitor {
 public:
  explicit Competitor(const std::string& self) {
    std::vector<std::string> args = {self, "--spin"};
    auto argv = argv_of(args);
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      fail("cannot start the competitor");
    // Running means it has used CPU time; a loaded machine may take a while to get there.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (cpu_ticks(pid_) < 2) {
      if (Clock::now() > deadline) fail("the competitor did not start running within 60 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Competitor() {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Competitor(const Competitor&) = delete;
  Competitor& operator=(const Competitor&) = delete;

 private:
  pid_t pid_ = -1;
};

// whisper.cpp's CLI on the benchmark's audio; its own inference time in seconds (total minus
// load, as it reports them).
double run_cli(const fs::path& program, const fs::path& log) {
  std::vector<std::string> args = {program.string(),
                                   "-m",
                                   MODEL.string(),
                                   "-f",
                                   AUDIO.string(),
                                   "-t",
                                   std::to_string(THREADS),
                                   "-l",
                                   "en",
                                   "-bo",
                                   "1",
                                   "-bs",
                                   "1",
                                   "-nth",
                                   "0.6",
                                   "-nfa"};
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + program.string());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(program.string() + " failed; its log: " + log.string());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  auto seconds = bench::cli_inference_seconds(text.str());
  if (!seconds) fail("no timings in the log of " + program.string());
  return *seconds;
}

// Per-core busy share over one second, from /proc/stat.
std::vector<double> core_busy(const std::vector<int>& cores) {
  auto sample = [&] {
    std::vector<std::pair<long long, long long>> out;  // (busy, total) per requested core
    std::ifstream in("/proc/stat");
    std::string line;
    std::vector<std::pair<long long, long long>> all;
    while (std::getline(in, line)) {
      if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
      std::istringstream fields(line.substr(line.find(' ')));
      long long v = 0, total = 0, idle = 0;
      for (int i = 0; fields >> v; ++i) {
        total += v;
        if (i == 3 || i == 4) idle += v;  // idle, iowait
      }
      all.emplace_back(total - idle, total);
    }
    for (int c : cores)
      out.push_back(c < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(c)] : std::pair{0LL, 0LL});
    return out;
  };
  const auto a = sample();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto b = sample();
  std::vector<double> busy;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto total = b[i].second - a[i].second;
    busy.push_back(total > 0 ? 100.0 * static_cast<double>(b[i].first - a[i].first) / static_cast<double>(total) : 0.0);
  }
  return busy;
}

using bench::median;

std::string spread(const std::vector<double>& v, const char* unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%6.2f%s (%.2f-%.2f)", median(v), unit, *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

struct Program {
  std::string name;
  std::function<double()> run;  // seconds of transcription
  std::vector<double> alone{}, contended{}, ratio{};
};

std::vector<int> parse_cores(const std::string& text) {
  std::vector<int> cores;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) cores.push_back(std::stoi(item));
  return cores;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--spin") == 0) spin();
  std::vector<int> cores;
  int reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cores") == 0) cores = parse_cores(argv[i + 1]);
    else if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    else fail(std::string("unknown option ") + argv[i]);
  }
  if (cores.size() != static_cast<std::size_t>(THREADS)) fail("give the two cores to run on: --cores A,B");
  if (MODEL.empty() || !fs::exists(MODEL))
    fail("the real base speech model is unavailable (not fetched at configure time)");
  if (!fs::exists(STOCK_CLI))
    fail(STOCK_CLI.string() + " is missing: cmake --build <build> --target whisper_stock_cli");

  const auto busy = core_busy(cores);
  std::printf("cores %d,%d busy before the run: %.0f %%, %.0f %%\n", cores[0], cores[1], busy[0], busy[1]);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  // Every thread and process started from here on inherits the two cores.
  if (sched_setaffinity(0, sizeof set, &set) != 0) fail("cannot pin to the given cores");

  auto wav = meeting_capture::test::read_wav(AUDIO);
  if (!wav) fail("cannot read " + AUDIO.string() + ": " + wav.error());
  const auto samples = meeting_capture::test::to_mono(*wav);
  auto provider = bench::provider_or_exit(MODEL, meeting_capture::default_compute(), THREADS);
  if (auto warm = provider.transcribe(samples, "en"); !warm) fail(warm.error().text());

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path log = fs::temp_directory_path() / ("whisper-compete-bench-" + std::to_string(getpid()) + ".log");
  std::vector<Program> programs;
  programs.push_back(Program{"provider", [&] {
                               const auto start = Clock::now();
                               auto text = provider.transcribe(samples, "en");
                               if (!text) fail(text.error().text());
                               return std::chrono::duration<double>(Clock::now() - start).count();
                             }});
  programs.push_back(Program{"cli", [&] { return run_cli(CLI, log); }});
  programs.push_back(Program{"stock cli", [&] { return run_cli(STOCK_CLI, log); }});

  std::vector<double> cli_vs_stock_alone;
  for (int rep = 0; rep < reps; ++rep) {
    std::vector<std::size_t> order(programs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (rep % 2 == 1) std::reverse(order.begin(), order.end());
    double alone[3] = {};
    for (std::size_t i : order) {
      auto& p = programs[i];
      auto measure_alone = [&] { p.alone.push_back(p.run()); };
      auto measure_contended = [&] {
        Competitor competitor(self);
        p.contended.push_back(p.run());
      };
      if (rep % 2 == 0) {
        measure_alone();
        measure_contended();
      } else {
        measure_contended();
        measure_alone();
      }
      p.ratio.push_back(p.contended.back() / p.alone.back());
      alone[i] = p.alone.back();
      std::printf("rep %d %-10s alone %.2f s, with one busy process %.2f s (%.2fx)\n", rep + 1, p.name.c_str(),
                  p.alone.back(), p.contended.back(), p.ratio.back());
      std::fflush(stdout);
    }
    cli_vs_stock_alone.push_back(alone[1] / alone[2]);
  }
  fs::remove(log);

  std::printf("\n%d repetitions on cores %d,%d; median (min-max)\n", reps, cores[0], cores[1]);
  std::printf("%-10s %-24s %-24s %s\n", "", "alone", "with one busy process", "ratio");
  for (const auto& p : programs)
    std::printf("%-10s %-24s %-24s %s\n", p.name.c_str(), spread(p.alone, " s").c_str(),
                spread(p.contended, " s").c_str(), spread(p.ratio, "x").c_str());
  std::printf("cli alone vs stock cli alone (what the patches cost alone): %s\n",
              spread(cli_vs_stock_alone, "x").c_str());
  return 0;
}
