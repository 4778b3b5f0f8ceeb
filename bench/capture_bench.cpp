// Timed tool: captures of speech played into both audio sources for N seconds (default 30),
// with the product's sources, ingest thread and speech detector, and a transcription provider
// that does nothing (whisper.cpp is measured elsewhere). Reports the process's CPU time as a
// share of one core, per thread, against an idle stretch of the same length measured first, and
// the peak resident memory above the idle level. Next, the segmenter with the speech detector
// alone, fed the same speech at the pace of the ingest thread's wakes: the part of the engine's
// share that is the segmenter's and the detector network's own work; and
// the network's cost per window at that pace (one window per 32 ms, caches as other work left
// them) against whisper.cpp's graph of the same network (bit for bit the same answers) and against
// the thread's waking alone, in the same run.
//
// The floor, in the same run: the server's own recorders (parec, and on PipeWire pw-record too)
// record the same two devices in the engine's format (32-bit float at each device's rate and
// channels, 10 ms fragments) for the same time while the same speech plays; their CPU share of
// one core, and the engine's as a multiple of it, also without the detector's share. The engine
// and the floor take turns for R rounds (default 3); the figures are the rounds' medians. Each
// round also records with the engine and parec side by side, over the same seconds and the same
// blocks from the server: the floor moves by up to a half from one stretch of seconds to the next
// on a shared machine, and side by side a drift over time weighs on both alike. Where each
// process happens to run still spreads the rounds, so only the median of many is dependable.
//
// Afterwards it records both devices for a few seconds through the engine's own stream code and
// settings, and reports the fragment sizes the audio server delivers.
//
// Usage (needs the test audio server): tests/support/with-pulse.sh [--server=pipewire]
//   build/bench/capture_bench [seconds] [rounds]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "audio/followed_stream.hpp"
#include "audio/pulse_connection.hpp"
#include "ingest_wake.hpp"
#include "median.hpp"
#include "pipeline.hpp"
#include "silero_model.hpp"
#include "silero_network.hpp"
#include "sound/speech.hpp"
#include "sound/wav.hpp"
#include "thread_cpu_time.hpp"
#include "voice_detector.hpp"

extern char** environ;

namespace {

using namespace meeting_capture;
using Clock = std::chrono::steady_clock;
using bench::median;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

// Each live thread's name, CPU seconds (the scheduler's nanosecond count) and wakes (the times it
// gave up the CPU to wait), by thread id.
struct ThreadUse {
  std::string name;
  double cpu = 0.0;
  double wakes = 0.0;
};

std::map<int, ThreadUse> thread_cpu() {
  std::map<int, ThreadUse> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::ifstream schedstat(entry.path() / "schedstat");
    std::ifstream status(entry.path() / "status");
    ThreadUse use;
    double ns = 0;
    if (!std::getline(comm, use.name) || !(schedstat >> ns)) continue;
    use.cpu = ns / 1e9;
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(key, 0) == 0) use.wakes = std::atof(line.c_str() + key.size());
    }
    out[std::stoi(entry.path().filename().string())] = use;
  }
  return out;
}

class NoopProvider final : public TranscriptionProvider {
 public:
  std::expected<std::string, CaptureError> transcribe(std::span<const float>,
                                                      const std::optional<std::string>&) override {
    return std::string();
  }
};

class NoopModel final : public TranscriptionModel {
 public:
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t) override {
    return std::make_unique<NoopProvider>();
  }
};

// What the calling thread spent on `step` (given the call's index), called once per `period` for
// `seconds` with the thread asleep in between, as in a capture.
struct PacedRun {
  double cpu_seconds = 0.0;
  double wall_seconds = 0.0;
  std::size_t calls = 0;
};

template <typename Step>
PacedRun run_paced(double seconds, std::chrono::microseconds period, Step step) {
  PacedRun run;
  run.calls = static_cast<std::size_t>(seconds * 1e6 / static_cast<double>(period.count()));
  const double cpu0 = bench::thread_cpu_seconds();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < run.calls; ++i) {
    step(i);
    std::this_thread::sleep_until(t0 + period * (i + 1));
  }
  run.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu_seconds = bench::thread_cpu_seconds() - cpu0;
  return run;
}

// The product's segmenter with its speech detector alone, fed `speech` (looped) at the pace of the
// ingest thread's wakes between two level events, for `seconds`: its CPU share of one core. The
// segmenter classifies frames in batches, when a cut may come. In between the thread sleeps, as in
// a capture, so the network runs with the caches and the core's state that other work left
// behind, which a tight loop (signal_path_bench) does not show.
double segmenter_share(double seconds, const std::vector<float>& speech) {
  auto segmenter = SegmentAccumulator::create();
  const auto period = LEVEL_INTERVAL_MS + LEVEL_WAKE_MARGIN_MS;
  std::vector<float> audio(ms_to_samples(static_cast<std::uint64_t>(period.count())));
  std::size_t at = 0, segments = 0;
  const PacedRun run = run_paced(seconds, period, [&](std::size_t i) {
    for (float& sample : audio) {
      sample = speech[at];
      at = (at + 1) % speech.size();
    }
    segments += segmenter.push(i * static_cast<std::uint64_t>(period.count()), audio).size();
  });
  if (segments == 0) std::printf("(the segmenter found no speech)\n");
  return 100.0 * run.cpu_seconds / run.wall_seconds;
}

// Microseconds of the calling thread's CPU time per 512-sample window when `score` runs once per
// 32 ms on fresh noise for `seconds`, the thread sleeping in between.
template <typename Score>
double window_cost(double seconds, Score score) {
  std::array<float, SILERO_WINDOW_SAMPLES> window{};
  std::uint32_t seed = 7;
  float sink = 0.0f;
  const PacedRun run =
      run_paced(seconds, std::chrono::microseconds(1'000'000 * SILERO_WINDOW_SAMPLES / 16'000), [&](std::size_t) {
        for (float& sample : window) {
          seed = seed * 1664525u + 1013904223u;
          sample = 0.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        sink += score(std::span<const float, SILERO_WINDOW_SAMPLES>(window));
      });
  if (sink < 0.0f) std::printf("(negative probability)\n");
  return 1e6 * run.cpu_seconds / static_cast<double>(run.calls);
}

// Starts a program found on PATH with its output to /dev/null; -1 if it cannot be started.
pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

pid_t play(const std::string& sink, const std::filesystem::path& wav) {
  return spawn({"paplay", "--device=" + sink, wav.string()});
}

// CPU time a process has used so far, in seconds (the scheduler's nanosecond count), or -1.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  return in >> ns ? ns / 1e9 : -1.0;
}

// The device's rate and channels as the server reports them (the engine records in these).
std::optional<pa_sample_spec> device_spec(const char* device) {
  auto connection = audio::PulseConnection::connect("capture_bench");
  if (!connection) return std::nullopt;
  audio::PulseLock lock(**connection);
  auto source = (*connection)->source_info(device);
  if (!source) return std::nullopt;
  return source->sample_spec;
}

// One floor measurement: a recorder per device, started while the speech plays, for `seconds`.
// Returns their CPU time together as a share of one core, or a negative number on failure.
using Recorder = std::vector<std::string> (*)(const char* device, const pa_sample_spec& spec);

std::vector<std::string> parec(const char* device, const pa_sample_spec& spec) {
  return {"parec",
          std::string("--device=") + device,
          "--raw",
          "--format=float32le",
          "--latency-msec=10",
          "--rate=" + std::to_string(spec.rate),
          "--channels=" + std::to_string(spec.channels)};
}

std::vector<std::string> pw_record(const char* device, const pa_sample_spec& spec) {
  // The system-audio device is a sink's monitor: PipeWire records the sink itself for that.
  std::string name = device;
  std::vector<std::string> argv = {"pw-record", "--latency=10ms", "--format=f32", "--rate=" + std::to_string(spec.rate),
                                   "--channels=" + std::to_string(spec.channels)};
  const std::string monitor = ".monitor";
  if (name.size() > monitor.size() && name.ends_with(monitor)) {
    name.resize(name.size() - monitor.size());
    argv.insert(argv.end(), {"-P", "{ stream.capture.sink = true }"});
  }
  argv.insert(argv.end(), {"--target=" + name, "-"});
  return argv;
}

// A recorder for each of the two devices; -1 where one cannot be started.
std::vector<pid_t> start_recorders(Recorder recorder) {
  std::vector<pid_t> recorders;
  for (const char* device : {"speaker.monitor", "mic"}) {
    const auto spec = device_spec(device);
    recorders.push_back(spec ? spawn(recorder(device, *spec)) : -1);
  }
  return recorders;
}

// Stops the recorders started at `t0`: their CPU time together as a share of one core since then,
// or a negative number when one of them did not run.
double stop_recorders(const std::vector<pid_t>& recorders, Clock::time_point t0) {
  double cpu = 0;
  bool ok = true;
  for (pid_t pid : recorders) {
    const double used = pid > 0 ? process_cpu_seconds(pid) : -1.0;
    ok = ok && used >= 0;
    cpu += used;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  for (pid_t pid : recorders) stop(pid);
  return ok ? 100.0 * cpu / wall : -1.0;
}

double floor_share(Recorder recorder, double seconds, const std::filesystem::path& others,
                   const std::filesystem::path& me) {
  const pid_t players[] = {play("speaker", others), play("micfeed", me)};
  const auto t0 = Clock::now();
  const auto recorders = start_recorders(recorder);
  std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
  const double share = stop_recorders(recorders, t0);
  for (pid_t pid : players) stop(pid);
  return share;
}

// Speech with short pauses, at least `seconds` long, as a 16 kHz WAV.
std::filesystem::path make_speech(const std::filesystem::path& dir, const char* name, double seconds,
                                  const std::vector<std::string>& sentences) {
  std::vector<float> all;
  for (std::size_t i = 0; static_cast<double>(all.size()) < seconds * 16000; ++i) {
    auto samples = meeting_capture::test::speech_samples("de", sentences[i % sentences.size()], dir);
    if (!samples) {
      std::fprintf(stderr, "speech synthesis failed: %s\n", samples.error().c_str());
      std::exit(1);
    }
    all.insert(all.end(), samples->begin(), samples->end());
    all.insert(all.end(), 8000, 0.0f);  // half a second of pause
  }
  const auto path = dir / name;
  if (!meeting_capture::test::write_wav(path, all, 16000)) std::exit(1);
  return path;
}

// Counts the blocks the server hands one stream.
class FragmentCounter final : public audio::StreamHandler {
 public:
  void on_data(const void*, std::size_t bytes) override { sizes.push_back(bytes); }
  void on_break() override {}
  std::vector<std::size_t> sizes;
};

// Records `device` for `seconds` as the engine does (32-bit float, its fragment setting) and
// prints the delivered block sizes in milliseconds of audio.
void report_fragments(const char* device, double seconds) {
  auto connection = audio::PulseConnection::connect("capture_bench");
  if (!connection) return;
  FragmentCounter counter;
  pa_sample_spec spec{};
  std::unique_ptr<audio::FollowedStream> stream;
  {
    audio::PulseLock lock(**connection);
    auto source = (*connection)->source_info(device);
    if (!source) return;
    spec = {PA_SAMPLE_FLOAT32NE, source->sample_spec.rate, source->sample_spec.channels};
    stream = std::make_unique<audio::FollowedStream>(**connection, audio::FollowRule::DefaultSinkMonitor, spec,
                                                     "capture_bench", 10, counter);
    if (!stream->start(device)) return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  {
    audio::PulseLock lock(**connection);
    (void)stream->stop();
  }
  connection->reset();
  std::vector<std::size_t> sizes = counter.sizes;
  if (sizes.empty()) return;
  std::sort(sizes.begin(), sizes.end());
  const double bytes_per_ms = static_cast<double>(pa_bytes_per_second(&spec)) / 1000.0;
  auto ms = [&](std::size_t bytes) { return static_cast<double>(bytes) / bytes_per_ms; };
  std::printf("fragments from %-16s %zu in %.0f s: min %.2f ms, median %.2f ms, 99th %.2f ms, max %.2f ms\n", device,
              sizes.size(), seconds, ms(sizes.front()), ms(sizes[sizes.size() / 2]), ms(sizes[sizes.size() * 99 / 100]),
              ms(sizes.back()));
}

// One capture of `seconds` with the speech playing into both devices: the process's CPU share of
// one core, each thread's, the peak resident memory and the level events.
struct EngineRun {
  double share = 0.0;
  double wall = 0.0;
  double cpu = 0.0;
  struct Thread {
    std::string name;
    double share = 0.0;  // of one core
    double wakes = 0;    // per second
  };
  std::vector<Thread> threads;
  long peak_rss_kib = 0;
  std::size_t levels = 0;
  double beside = -1.0;  // the floor's recorders side by side over the same seconds, when asked for
};

std::optional<EngineRun> run_engine(double seconds, const std::filesystem::path& others,
                                    const std::filesystem::path& me, Recorder beside = nullptr) {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::atomic<std::size_t> levels{0};
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
  const double cpu0 = cpu_seconds();
  const auto threads0 = thread_cpu();
  const auto t0 = Clock::now();
  auto capture = start_capture(
      "noop", "de",
      [&](CaptureEvent event) {
        if (std::holds_alternative<CaptureEvent::Level>(event.kind)) ++levels;
        if (std::holds_alternative<CaptureEvent::TranscriptionFinished>(event.kind)) {
          std::lock_guard lock(mutex);
          finished = true;
          finished_cv.notify_all();
        }
      },
      [](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
        return std::make_unique<NoopModel>();
      });
  if (!capture) {
    std::fprintf(stderr, "capture start failed: %s\n", capture.error().text().c_str());
    return std::nullopt;
  }
  const pid_t players[] = {play("speaker", others), play("micfeed", me)};
  const auto recorders = beside != nullptr ? start_recorders(beside) : std::vector<pid_t>{};
  std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
  const auto threads1 = thread_cpu();
  const double beside_share = beside != nullptr ? stop_recorders(recorders, t0) : -1.0;
  std::move(*capture).stop();
  {
    std::unique_lock lock(mutex);
    finished_cv.wait(lock, [&] { return finished; });
  }
  EngineRun run;
  run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu = cpu_seconds() - cpu0;
  run.share = 100.0 * run.cpu / run.wall;
  run.peak_rss_kib = status_kib("VmHWM:");
  run.levels = levels.load();
  run.beside = beside_share;
  for (pid_t p : players) stop(p);
  for (const auto& [tid, use] : threads1) {
    auto before = threads0.find(tid);
    const ThreadUse start = before == threads0.end() ? ThreadUse{} : before->second;
    run.threads.push_back({use.name, 100.0 * (use.cpu - start.cpu) / run.wall, (use.wakes - start.wakes) / seconds});
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const auto dir = std::filesystem::temp_directory_path() / ("quillora-capture-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto others = make_speech(dir, "others.wav", seconds + 2,
                                  {"Guten Morgen, heute besprechen wir den Plan für die nächste Woche.",
                                   "Danach schauen wir uns gemeinsam die Zahlen aus dem letzten Quartal an.",
                                   "Hat jemand noch Fragen zu den Aufgaben, die wir verteilt haben?"});
  const auto me = make_speech(dir, "me.wav", seconds + 2,
                              {"Ja, ich hätte eine Frage zum Zeitplan.", "Das klingt gut, dann machen wir es so.",
                               "Ich schicke die Unterlagen nach dem Termin herum."});

  // Idle baseline over the same length, with the speech already prepared.
  const long idle_rss = status_kib("VmRSS:");
  const double idle_cpu0 = cpu_seconds();
  const auto idle_t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 10.0)));
  const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_t0).count();
  const double idle_cpu = cpu_seconds() - idle_cpu0;
  std::printf("idle baseline:  %.3f %% of one core over %.1f s\n", 100.0 * idle_cpu / idle_wall, idle_wall);
  const char* server = std::getenv("QUILLORA_AUDIO_SERVER");
  std::printf("audio server:   %s\n", server != nullptr ? server : "(not named)");

  struct Floor {
    const char* name;
    Recorder recorder;
    std::vector<double> shares, ratios;
  };
  std::vector<Floor> floors = {{"parec", &parec, {}, {}}};
  if (server != nullptr && std::string(server) == "pipewire") floors.push_back({"pw-record", &pw_record, {}, {}});

  // The engine and the floor take turns, so that a machine whose speed drifts during the run
  // (other guests, clock changes) weighs on both alike; each round's ratio is of its own pair.
  std::vector<double> engine_shares, beside_ratios;
  long peak_rss_kib = 0;
  for (int round = 1; round <= rounds; ++round) {
    const auto run = run_engine(seconds, others, me);
    if (!run) return 1;
    engine_shares.push_back(run->share);
    peak_rss_kib = std::max(peak_rss_kib, run->peak_rss_kib);
    std::printf("round %d: engine %.3f %% of one core (%.2f s CPU in %.1f s, %zu level events); threads:", round,
                run->share, run->cpu, run->wall, run->levels);
    for (const auto& t : run->threads) std::printf(" %s %.3f (%.0f wakes/s)", t.name.c_str(), t.share, t.wakes);
    std::printf("\n");
    if (const auto both = run_engine(seconds, others, me, &parec); both && both->beside > 0) {
      beside_ratios.push_back(both->share / both->beside);
      std::printf("round %d: side by side: engine %.3f %%, parec %.3f %% of one core; the engine uses %.2fx that\n",
                  round, both->share, both->beside, beside_ratios.back());
    } else {
      std::printf("round %d: side by side: a recording failed\n", round);
    }
    for (auto& f : floors) {
      const double share = floor_share(f.recorder, seconds, others, me);
      if (share <= 0) {
        std::printf("round %d: floor %s failed to record both devices\n", round, f.name);
        continue;
      }
      f.shares.push_back(share);
      f.ratios.push_back(run->share / share);
      std::printf("round %d: floor %-9s %.3f %% of one core for both devices; the engine uses %.2fx that\n", round,
                  f.name, share, run->share / share);
    }
  }
  const double engine = median(engine_shares);
  std::printf("engine CPU:     median %.3f %% of one core (%d rounds of %.0f s)\n", engine, rounds, seconds);
  std::printf("memory:         idle %.1f MiB, peak %.1f MiB, peak above idle %.1f MiB\n",
              static_cast<double>(idle_rss) / 1024.0, static_cast<double>(peak_rss_kib) / 1024.0,
              static_cast<double>(peak_rss_kib - idle_rss) / 1024.0);

  // What of the engine's share is the segmenter's and its detector's own work (on the ingest thread).
  auto played = meeting_capture::test::read_16k_mono(others);
  if (!played) {
    std::fprintf(stderr, "%s\n", played.error().c_str());
    return 1;
  }
  const double detector = segmenter_share(std::min(seconds, 30.0), *played);
  std::printf(
      "detector alone: %.3f %% of one core in the segmenter at the capture's pace; the engine without it "
      "%.3f %%\n",
      detector, engine - detector);
  {
    auto direct = SileroNetwork::load_embedded();
    auto graph = SileroModel::load_embedded();
    if (!direct || !graph) {
      std::fprintf(stderr, "voice-activity model failed to load\n");
      return 1;
    }
    const double part = std::min(seconds, 30.0) / 3.0;
    const double wake = window_cost(part, [](const auto&) { return 0.0f; });
    const double graph_us = window_cost(part, [&](const auto& w) { return graph->window(w); });
    const double direct_us = window_cost(part, [&](const auto& w) { return direct->window(w); });
    std::printf(
        "one window per 32 ms: the network %.0f us, whisper.cpp's graph of it %.0f us (%.2fx); beyond the %.0f us "
        "of waking and making the window: %.0f us against %.0f us (%.2fx)\n",
        direct_us, graph_us, graph_us / direct_us, wake, direct_us - wake, graph_us - wake,
        (graph_us - wake) / (direct_us - wake));
  }
  for (const auto& f : floors) {
    if (f.ratios.empty()) continue;
    const auto [low, high] = std::minmax_element(f.ratios.begin(), f.ratios.end());
    const double floor = median(f.shares);
    std::printf(
        "floor %-9s  median %.3f %% of one core for both devices; the engine uses %.2fx that (rounds %.2f-%.2fx; "
        "%.2fx without the detector)\n",
        f.name, floor, median(f.ratios), *low, *high, (engine - detector) / floor);
  }
  if (!beside_ratios.empty()) {
    const auto [low, high] = std::minmax_element(beside_ratios.begin(), beside_ratios.end());
    std::printf("side by side:   the engine uses %.2fx parec (rounds %.2f-%.2fx)\n", median(beside_ratios), *low,
                *high);
  }
  std::filesystem::remove_all(dir);
  report_fragments("speaker.monitor", 5.0);
  report_fragments("mic", 5.0);
  return 0;
}
