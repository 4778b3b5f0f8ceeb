// Helpers for tests that run against the private audio server of tests/support/with-pulse.sh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meeting_capture/types.hpp"
#include "provider.hpp"
#include "sound/spoken_audio.hpp"

#include "files/temp_dir.hpp"

namespace meeting_capture::test {

using Clock = std::chrono::steady_clock;

// Runs a command to its end; its exit status (-1 when it could not run).
int run_command(const std::vector<std::string>& argv);
// Starts a command in the background; stop_command ends it (SIGTERM) and waits for it.
pid_t start_command(const std::vector<std::string>& argv);
void stop_command(pid_t pid);
// Runs a command and returns what it printed.
std::string command_output(const std::string& command);

// Record streams of ours ("Quillora …") the audio server currently lists.
std::size_t source_output_count();
// Name of the source the record stream called `media_name` records; empty when none is listed.
std::string recorded_source(const std::string& media_name);

// Which audio server tests/support/with-pulse.sh started: "pulseaudio" or "pipewire".
std::string audio_server();
// The server's module that makes a source from another one ("module-virtual-source" on
// PulseAudio; PipeWire's PulseAudio server has only "module-remap-source").
std::string virtual_source_module();
// Puts the test devices back as the wrapper made them (for tests that take devices away).
void restore_test_devices();
// Ends the whole audio server at once, as a crash does, and returns once it is gone.
void kill_audio_server();
// Starts it again on the same sockets with the test devices, and returns once it answers.
void start_audio_server();
// Loads a module; its index (empty when it failed).
std::string load_module(const std::string& arguments);

// Polls `condition` every 10 ms until it holds or `limit` has passed; whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Plays a WAV file into a sink in the background; the destructor waits for the player.
class Playback {
 public:
  Playback(const std::string& sink, const std::filesystem::path& wav);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  Clock::time_point launched() const { return launched_; }
  void wait();

 private:
  pid_t pid_ = -1;
  Clock::time_point launched_;
};

// Utterance(s) of German speech at 16 kHz with silence around; remembers where speech is.
SpokenAudio german_speech(const std::vector<std::string>& sentences, double lead_s, double gap_s, double tail_s,
                          const std::filesystem::path& work_dir);
// A sine tone at 16 kHz.
std::vector<float> tone(double seconds, double hz, float amplitude);
std::filesystem::path write_wav16k(const std::filesystem::path& path, const std::vector<float>& samples);

// Everything a capture sent to its sink, with the time of each call.
class EventLog {
 public:
  struct Entry {
    Clock::time_point at;
    CaptureEvent event;
  };
  EventSink sink();
  // Waits up to `limit` for the completion notice.
  bool wait_finished(std::chrono::seconds limit);
  // Waits up to `limit` until the sink itself has been released by both engine threads.
  bool wait_released(std::chrono::seconds limit);
  std::vector<Entry> entries();
  std::vector<TranscriptSegment> transcripts();
  std::vector<Clock::time_point> levels(AudioChannel channel);
  // Waits up to `limit` for a level event of `channel` logged after `after` at `min_level` or more.
  bool wait_level(AudioChannel channel, Clock::time_point after, float min_level, std::chrono::seconds limit);
  // Waits up to `limit` for `count` such level events: at least count × 100 ms of that audio handled.
  bool wait_levels(AudioChannel channel, Clock::time_point after, float min_level, std::size_t count,
                   std::chrono::seconds limit);
  std::size_t finished_count();
  bool finished_last();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Returns "Abschnitt 1", "Abschnitt 2", … and counts its calls; optionally waits for a gate.
class ScriptedProvider final : public TranscriptionProvider {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t calls = 0;
    std::int32_t threads = 0;  // what the provider was made for
    bool gate_open = true;
    bool destroyed = false;
    void open_gate();
    bool wait_calls(std::size_t n, std::chrono::seconds limit);
  };
  explicit ScriptedProvider(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~ScriptedProvider() override;
  std::expected<std::string, CaptureError> transcribe(std::span<const float> samples,
                                                      const std::optional<std::string>& language) override;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace meeting_capture::test
