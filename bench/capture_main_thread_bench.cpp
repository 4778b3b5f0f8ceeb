// The application's main thread while a capture runs: its CPU share of one core with a page that
// listens to every capture event, against the same application idle (page loaded, no capture)
// measured in the same run; with every other thread of the process next to it.
//
// Runs the application binary of the end-to-end build on a private audio server and X display:
//   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_main_thread_bench [seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "capture_app_run.hpp"
#include "sound/audio_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mt = meeting_capture::test;

struct ThreadTime {
  std::string name;
  double cpu_s = 0;  // user + system
};

// The name and CPU time so far of a process or thread from its `stat` file.
std::optional<ThreadTime> read_stat(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return ThreadTime{line.substr(open + 1, close - open - 1),
                    static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK))};
}

// Every live thread of `pid` by thread id, with its CPU time so far.
std::map<int, ThreadTime> thread_times(pid_t pid) {
  std::map<int, ThreadTime> out;
  std::error_code ec;
  for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    if (auto t = read_stat(task.path() / "stat")) out[std::stoi(task.path().filename())] = *t;
  return out;
}

// The whole process, threads that have ended included (the transcriber's helpers come and go).
double process_time(pid_t pid) {
  auto t = read_stat("/proc/" + std::to_string(pid) + "/stat");
  return t ? t->cpu_s : 0.0;
}

struct Window {
  double wall_s = 0;
  double process_s = 0;
  std::map<int, ThreadTime> used;  // CPU seconds spent inside the window
};

Window measure(pid_t pid, std::chrono::seconds length, const std::function<void()>& meanwhile = {}) {
  auto before = thread_times(pid);
  const double process_before = process_time(pid);
  auto t0 = std::chrono::steady_clock::now();
  auto until = t0 + length;
  while (std::chrono::steady_clock::now() < until) {
    if (meanwhile) meanwhile();
    else std::this_thread::sleep_for(100ms);
  }
  auto after = thread_times(pid);
  Window w;
  w.process_s = process_time(pid) - process_before;
  w.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto& [tid, t] : after) {
    double base = before.contains(tid) ? before[tid].cpu_s : 0.0;
    w.used[tid] = {t.name, t.cpu_s - base};
  }
  return w;
}

double share(const Window& w, int tid) {
  auto it = w.used.find(tid);
  return it == w.used.end() ? 0.0 : 100.0 * it->second.cpu_s / w.wall_s;
}

double process_share(const Window& w) { return 100.0 * w.process_s / w.wall_s; }

// The threads the application starts carry the process's name: the main thread is told apart by
// its id, which is the process id.
void print_busiest(const char* what, const Window& w, int main_tid) {
  std::vector<std::pair<double, std::string>> rows;
  for (auto& [tid, t] : w.used)
    rows.push_back({t.cpu_s, std::to_string(tid) + " " + t.name + (tid == main_tid ? " (main)" : "")});
  std::sort(rows.rbegin(), rows.rend());
  std::printf("%s, busiest live threads (%% of one core):\n", what);
  for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 6); ++i)
    std::printf("  %-28s %6.1f %%\n", rows[i].second.c_str(), 100.0 * rows[i].first / w.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  const auto seconds = std::chrono::seconds(argc > 1 ? std::stoul(argv[1]) : 30);
  if (!prepare_capture_app_data(QUILLORA_BASE_TEST_MODEL)) return 1;

  mt::TempDir dir;
  auto speech =
      mt::german_speech({"Guten Morgen, wir beginnen jetzt mit dem Meeting.", "Unser Projekt ist im Zeitplan."}, 0.3,
                        1.5, 1.5, dir.path());
  auto wav = mt::write_wav16k(dir.path() / "speech.wav", speech.samples());

  CaptureAppRun app;
  if (!app.start(dir.path() / "app.log")) return 1;
  auto run = [&](const std::string& body) { return app.run(body); };
  // A page like the scratchpad: it keeps the latest level per channel and the segments.
  run("window.levels = {}; window.segments = 0;"
      "await window.__webviewShell.listen('capture:level', (e) => { levels[e.payload.channel] = e.payload.level; });"
      "await window.__webviewShell.listen('transcript:segment', () => { segments++; });"
      "await window.__webviewShell.listen('capture:status', () => {});"
      "return null;");
  const int main_tid = app.pid();

  std::this_thread::sleep_for(3s);  // start-up settles
  auto idle = measure(app.pid(), seconds);

  auto started = run("await window.__webviewShell.invoke('start_capture', {}); return null;");
  if (!started.ok) {
    std::fprintf(stderr, "start_capture failed: %s\n", started.error.c_str());
    return 1;
  }
  std::this_thread::sleep_for(2s);
  // Speech into both sources, one after the other, for the whole window.
  std::unique_ptr<mt::Playback> playing;
  bool to_speaker = true;
  auto capturing = measure(app.pid(), seconds, [&] {
    if (playing) playing->wait();
    playing = std::make_unique<mt::Playback>(to_speaker ? "speaker" : "micfeed", wav);
    to_speaker = !to_speaker;
  });
  playing.reset();
  auto segments = run("return segments;").value;
  run("await window.__webviewShell.invoke('stop_capture'); return null;");

  std::printf("window %llds each; segments at the page during the capture: %s\n",
              static_cast<long long>(seconds.count()), segments.dump().c_str());
  std::printf("main thread, idle (baseline)      %6.1f %% of one core   (process %6.1f %%)\n", share(idle, main_tid),
              process_share(idle));
  std::printf("main thread, capturing            %6.1f %% of one core   (process %6.1f %%)\n",
              share(capturing, main_tid), process_share(capturing));
  print_busiest("idle", idle, main_tid);
  print_busiest("capturing", capturing, main_tid);
  return 0;
}
