#include "sound/speech.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "sound/wav.hpp"

namespace meeting_capture::test {
namespace {

// Runs a program without a shell, so text and paths reach it verbatim.
std::expected<void, std::string> run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); err != 0)
    return std::unexpected("cannot start " + argv[0] + " (error " + std::to_string(err) + ")");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(argv[0] + " failed (status " + std::to_string(status) + ")");
  return {};
}

}  // namespace

std::expected<void, std::string> synthesize_speech(const std::string& voice, const std::string& text,
                                                   const std::filesystem::path& out) {
  static std::atomic<unsigned> counter{0};
  const auto raw = out.parent_path() / (out.stem().string() + ".espeak." + std::to_string(getpid()) + "." +
                                        std::to_string(counter++) + ".wav");
  if (auto r = run({"espeak-ng", "-v", voice, "-w", raw.string(), text}); !r) return r;
  // -R: sox dithers the 16-bit result with noise seeded from the clock unless told to repeat
  // itself, and the base model hears some sentences differently from one seed to the next.
  auto converted = run({"sox", "-R", "-q", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()});
  std::error_code ignored;
  std::filesystem::remove(raw, ignored);
  return converted;
}

std::expected<std::vector<float>, std::string> speech_samples(const std::string& voice, const std::string& text,
                                                              const std::filesystem::path& work_dir) {
  static std::atomic<unsigned> counter{0};
  const auto path = work_dir / ("speech." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".wav");
  if (auto r = synthesize_speech(voice, text, path); !r) return std::unexpected(r.error());
  auto wav = read_wav(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!wav) return std::unexpected(wav.error());
  if (wav->sample_rate != 16000) return std::unexpected(std::string("sox did not resample to 16 kHz"));
  return to_mono(*wav);
}

}  // namespace meeting_capture::test
