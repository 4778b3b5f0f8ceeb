/*
 * Drives an audio server through outside commands, makes test audio at 16 kHz, and records what a
 * capture reports. Commands are spawned directly, or run through a shell where their output is
 * wanted. The event log and the scripted provider each keep a state behind a mutex that other
 * threads can share, and a change to it signals a condition variable so that waiting calls check
 * again. Failures in controlling the server, restoring devices, making speech or writing a file
 * abort the process, while plain commands report theirs to the caller.
 */
#include "sound/audio_server.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "sound/speech.hpp"
#include "sound/wav.hpp"

extern char** environ;

namespace meeting_capture::test {

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Waits again when a signal interrupts the call. A process ended by a signal also gives -1, so
// that value does not tell a failed start from a killed command.
int wait_pid(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_command(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  return pid < 0 ? -1 : wait_pid(pid);
}

pid_t start_command(const std::vector<std::string>& argv) { return spawn(argv); }

void stop_command(pid_t pid) {
  // A failed start gives -1, and kill() with -1 or 0 would signal many processes instead of one.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  wait_pid(pid);
}

// The shell makes redirections work in the command. The exit status is dropped, so a failed
// command and one that prints nothing both give an empty string.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

std::size_t source_output_count() {
  const std::string listed = command_output("pactl list source-outputs");
  const std::string ours = "media.name = \"Quillora ";
  std::size_t count = 0;
  for (auto at = listed.find(ours); at != std::string::npos; at = listed.find(ours, at + 1)) ++count;
  return count;
}

std::string recorded_source(const std::string& media_name) {
  // Each "Source Output #n" block names its source by index; the short list maps it to a name.
  const std::string listed = command_output("pactl list source-outputs");
  std::string index;
  std::size_t block = listed.find("Source Output #");
  while (block != std::string::npos) {
    const std::size_t next = listed.find("Source Output #", block + 1);
    // Searching one block at a time ties the source line to the stream whose name matched. The
    // last block runs to the end of the listing.
    const std::string text = listed.substr(block, next == std::string::npos ? std::string::npos : next - block);
    if (text.find("media.name = \"" + media_name + "\"") != std::string::npos) {
      const std::size_t at = text.find("Source: ");
      // "Source: " has 8 characters. With it at position 1 and the line end at 10, the index
      // starts at 9 and is 10 - 1 - 8 = 1 character long. If several streams share the name, the
      // last one listed wins.
      if (at != std::string::npos) index = text.substr(at + 8, text.find('\n', at) - at - 8);
    }
    block = next;
  }
  if (index.empty()) return {};
  const std::string sources = command_output("pactl list short sources");
  std::size_t line = 0;
  while (line < sources.size()) {
    const std::size_t end = sources.find('\n', line);
    const std::string row = sources.substr(line, end == std::string::npos ? std::string::npos : end - line);
    const std::size_t tab = row.find('\t');
    if (tab != std::string::npos && row.substr(0, tab) == index) {
      // The name is the second tab-separated column: in "3", tab, "mic", tab, the tabs are at 1
      // and 5, so it starts at 2 and has 5 - 1 - 1 = 3 characters.
      return row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1);
    }
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return {};
}

std::string audio_server() {
  const char* server = std::getenv("QUILLORA_AUDIO_SERVER");
  return server != nullptr ? server : "pulseaudio";
}

std::string virtual_source_module() {
  const char* module = std::getenv("QUILLORA_VIRTUAL_SOURCE_MODULE");
  return module != nullptr ? module : "module-virtual-source";
}

namespace {
// Hands the word to the script named in the environment and waits for it to finish. An unset
// variable counts as a failure, just like a nonzero status.
void control_audio_server(const char* what) {
  const char* script = std::getenv("QUILLORA_AUDIO_SERVER_CTL");
  if (script == nullptr || run_command({script, what}) != 0) {
    std::fprintf(stderr, "the audio server could not be %s\n", std::string(what) == "kill" ? "killed" : "started");
    std::abort();
  }
}
}  // namespace

void kill_audio_server() { control_audio_server("kill"); }
void start_audio_server() { control_audio_server("start"); }

void restore_test_devices() {
  const char* script = std::getenv("QUILLORA_TEST_DEVICES");
  if (script == nullptr || run_command({script}) != 0) {
    std::fprintf(stderr, "the test devices could not be restored\n");
    std::abort();
  }
}

std::string load_module(const std::string& arguments) {
  // The arguments become part of a shell line, so the caller must quote what the shell would
  // otherwise interpret. Error text is thrown away, which leaves the result empty on failure.
  std::string index = command_output("pactl load-module " + arguments + " 2>/dev/null");
  while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
  return index;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so the condition runs at least once even with a zero limit, and
    // once more after the last sleep.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Playback::Playback(const std::string& sink, const std::filesystem::path& wav) {
  // Taken before the player starts, so no sound can be earlier than this time.
  launched_ = Clock::now();
  pid_ = spawn({"paplay", "--device=" + sink, wav.string()});
}

void Playback::wait() {
  if (pid_ > 0) wait_pid(pid_);
  // Forgetting the pid makes a second call return at once, as when the destructor follows an
  // explicit wait.
  pid_ = -1;
}

Playback::~Playback() { wait(); }

// Gaps go only between sentences: two sentences give lead, speech, gap, speech, tail. Seconds
// become samples at 16000 each, so a gap of 0.5 adds 8000 samples of silence.
SpokenAudio german_speech(const std::vector<std::string>& sentences, double lead_s, double gap_s, double tail_s,
                          const std::filesystem::path& work_dir) {
  SpokenAudio audio;
  audio.add_silence(static_cast<std::size_t>(lead_s * 16000));
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) audio.add_silence(static_cast<std::size_t>(gap_s * 16000));
    auto samples = speech_samples("de", sentences[i], work_dir);
    if (!samples) {
      std::fprintf(stderr, "speech synthesis failed: %s\n", samples.error().c_str());
      std::abort();
    }
    audio.add_speech(*samples);
  }
  audio.add_silence(static_cast<std::size_t>(tail_s * 16000));
  return audio;
}

// One second gives 16000 samples, and at 1000 Hz each wave spans 16 of them. The wave starts at
// zero and swings between plus and minus the amplitude.
std::vector<float> tone(double seconds, double hz, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

std::filesystem::path write_wav16k(const std::filesystem::path& path, const std::vector<float>& samples) {
  if (auto written = write_wav(path, samples, 16000); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().c_str());
    std::abort();
  }
  return path;
}

// The returned function shares ownership of the state, so it can still be called after the log
// object is gone.
EventSink EventLog::sink() {
  struct Guard {
    std::shared_ptr<State> state;
    ~Guard() {
      std::lock_guard lock(state->mutex);
      state->released = true;
      state->changed.notify_all();
    }
  };
  auto guard = std::make_shared<Guard>(Guard{state_});
  return [guard](CaptureEvent event) {
    std::lock_guard lock(guard->state->mutex);
    // The time is read while the lock is held, so entries stay in time order even when several
    // threads report events.
    guard->state->entries.push_back({Clock::now(), std::move(event)});
    guard->state->changed.notify_all();
  };
}

// The condition is checked before the first wait, so a notice that is already logged returns true
// at once.
bool EventLog::wait_finished(std::chrono::seconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    for (const Entry& e : state_->entries) {
      if (std::holds_alternative<CaptureEvent::TranscriptionFinished>(e.event.kind)) return true;
    }
    return false;
  });
}

bool EventLog::wait_released(std::chrono::seconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->released; });
}

// Returns a copy made under the lock, so callers can go through it while new events arrive. The
// readers built on it each see one moment of the log, and two calls in a row may differ.
std::vector<EventLog::Entry> EventLog::entries() {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::vector<TranscriptSegment> EventLog::transcripts() {
  std::vector<TranscriptSegment> out;
  for (const Entry& e : entries()) {
    if (auto* t = std::get_if<CaptureEvent::Transcript>(&e.event.kind)) out.push_back(t->segment);
  }
  return out;
}

std::vector<Clock::time_point> EventLog::levels(AudioChannel channel) {
  std::vector<Clock::time_point> out;
  for (const Entry& e : entries()) {
    if (auto* l = std::get_if<CaptureEvent::Level>(&e.event.kind); l != nullptr && l->channel == channel) {
      out.push_back(e.at);
    }
  }
  return out;
}

bool EventLog::wait_level(AudioChannel channel, Clock::time_point after, float min_level, std::chrono::seconds limit) {
  return wait_levels(channel, after, min_level, 1, limit);
}

// Each check counts over the whole log, so events logged before this call count too if they are
// later than the given time; one at exactly that time does not. A count of 0 is met at once.
bool EventLog::wait_levels(AudioChannel channel, Clock::time_point after, float min_level, std::size_t count,
                           std::chrono::seconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const Entry& e : state_->entries) {
      auto* l = std::get_if<CaptureEvent::Level>(&e.event.kind);
      // Adds 1 for a match and 0 otherwise; the null test must come first, because entries of
      // other kinds give no level to read.
      n += l != nullptr && l->channel == channel && e.at > after && l->level >= min_level;
    }
    return n >= count;
  });
}

std::size_t EventLog::finished_count() {
  std::size_t n = 0;
  for (const Entry& e : entries()) n += std::holds_alternative<CaptureEvent::TranscriptionFinished>(e.event.kind);
  return n;
}

// An empty log gives false. The answer holds only for the moment of the copy, since a later event
// can still follow.
bool EventLog::finished_last() {
  auto all = entries();
  return !all.empty() && std::holds_alternative<CaptureEvent::TranscriptionFinished>(all.back().event.kind);
}

// The flag changes under the lock, so a call that has just found the gate shut cannot miss the
// signal before it starts to wait.
void ScriptedProvider::Shared::open_gate() {
  std::lock_guard lock(mutex);
  gate_open = true;
  changed.notify_all();
}

bool ScriptedProvider::Shared::wait_calls(std::size_t n, std::chrono::seconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return calls >= n; });
}

ScriptedProvider::~ScriptedProvider() {
  std::lock_guard lock(shared_->mutex);
  // The shared state can outlive the provider, so a test that keeps a pointer to it can still read
  // this flag.
  shared_->destroyed = true;
  shared_->changed.notify_all();
}

std::expected<std::string, CaptureError> ScriptedProvider::transcribe(std::span<const float>,
                                                                      const std::optional<std::string>&) {
  std::unique_lock lock(shared_->mutex);
  // The number is kept in a local because the wait below lets go of the lock. If a second call
  // raises the counter to 2 meanwhile, the first still returns "Abschnitt 1".
  const std::size_t n = ++shared_->calls;
  // Announced before the gate, so wait_calls can return while this call is still held there. The
  // gate wait has no time limit: a test that shuts the gate must open it again or this thread
  // stays blocked.
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->gate_open; });
  return "Abschnitt " + std::to_string(n);
}

}  // namespace meeting_capture::test
