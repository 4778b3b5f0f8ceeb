// The permission-state file on disk: synchronisation into the capture state, the state query,
// and the writer's atomic replace.
#include "capture/permission_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "app/fake_capture_host.hpp"
#include "files/temp_dir.hpp"
#include "permission_file/permission_file.hpp"

namespace app_lib::capture {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;

// Each test gets its own temporary directory, capture state and fake host; the host hands out a
// data folder two levels below that directory. The tests put bytes at the permission file's path,
// run the synchronisation or the writer through the host, then compare the state's flags or the
// bytes on disk. A test that needs the folder beforehand creates it, through write_file or
// directly. Paths are computed anew on each call, so a test may delete the whole folder and go on
// using them.
class PermissionFile : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data" / "io.quillora.app"; }
  fs::path file() const { return data() / permission_file::kFileName; }
  // An ofstream creates no folders, so they are made first. Opening truncates, which drops earlier
  // content, and the stream is a temporary that ends with the statement, so the bytes are on their
  // way to the file before the caller continues.
  void write_file(const std::string& bytes) const {
    fs::create_directories(data());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, because a stream that failed to open yields no
  // characters. A comparison with an expected record therefore fails for an absent file too.
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Both flags are read under one lock, so the pair belongs to a single moment. The microphone
  // comes first: {true, false} means microphone granted, system audio not.
  CapturePermissionStateDto flags() {
    auto lock = lock_state(*state_);
    return {lock->microphone_granted, lock->system_audio_granted};
  }
  void set_flags(bool microphone, bool system_audio) {
    auto lock = lock_state(*state_);
    lock->microphone_granted = microphone;
    lock->system_audio_granted = system_audio;
  }

  // The order of these members matters: the host's initialiser calls data(), which needs the
  // directory, and takes the state, so both must be built before it.
  meeting_capture::test::TempDir dir_;
  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>();
  FakeHost host_{data(), state_};
};

TEST_F(PermissionFile, WithoutFileOnlyTheSystemsMicrophoneStatusCounts) {
  for (int status = 0; status <= 3; ++status) {
    // Each status gets a fresh state, since a microphone flag once raised is kept and would hide
    // the answer for a later status.
    auto state = std::make_shared<CaptureState>();
    FakeHost host(data(), state);
    host.microphone_.status_value = static_cast<std::uint8_t>(status);
    auto answer = get_capture_permission_state(host, *state);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(webview_shell::to_text(webview_shell::Json(*answer)),
              status == 3 ? R"({"microphoneGranted":true,"systemAudioGranted":false})"
                          : R"({"microphoneGranted":false,"systemAudioGranted":false})");
  }
}

// Starts with both flags set, so the file's false shows that it can lower system audio while the
// microphone flag stays. The unknown key "more" is ignored rather than refused.
TEST_F(PermissionFile, FileValueReplacesTheSystemAudioFlagAndTheMicrophoneFlagIsNeverLowered) {
  set_flags(true, true);
  write_file(R"({"systemAudioGranted":false,"more":[1,2]})");
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, false}));

  // An array with the single value is read like the object form, and here it raises the flag that
  // the step before had lowered.
  write_file("[true]");
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, true}));

  fs::remove(file());  // an absent file keeps what the run holds
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, true}));
}

// The state starts as microphone false, system audio true, while the system reports status 3,
// authorized. A synchronisation that took over the microphone before it had read the file would
// turn the first flag true and be caught by the comparison.
TEST_F(PermissionFile, FailuresNameTheirStepAndChangeNoFlag) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* prefix;
  };
  const std::vector<Row> rows = {
      {"damaged content", [&] { write_file(R"({"systemAudioGranted":null})"); },
       "Konnte Permission-Status nicht auswerten: invalid type: null"},
      {"empty file", [&] { write_file(""); }, "Konnte Permission-Status nicht auswerten: "},
      {"not UTF-8", [&] { write_file("{\"systemAudioGranted\":true,\"x\":\"\xff\"}"); },
       "Konnte Permission-Status nicht lesen: "},
      {"a folder of that name", [&] { fs::create_directories(file()); }, "Konnte Permission-Status nicht lesen: "},
      {"no data folder", [&] { host_.data_dir_error = "no home"; },
       "Konnte App-Datenverzeichnis nicht ermitteln: no home"},
  };
  for (const auto& row : rows) {
    // Rows leave a file, or a folder under the file's name, or a host error behind; each of these
    // is cleared so that only the row's own arrangement can cause the failure.
    fs::remove_all(data());
    host_.data_dir_error.reset();
    set_flags(false, true);
    host_.microphone_.status_value = 3;
    row.arrange();
    auto synced = sync_permission_state_from_disk(host_, *state_);
    ASSERT_FALSE(synced) << row.name;
    EXPECT_EQ(synced.error().rfind(row.prefix, 0), 0u) << row.name << ": " << synced.error();
    EXPECT_EQ(flags(), (CapturePermissionStateDto{false, true})) << row.name;
    auto query = get_capture_permission_state(host_, *state_);
    ASSERT_FALSE(query) << row.name;
    // The state query must pass on the synchronisation's error unchanged instead of answering with
    // the flags it already holds.
    EXPECT_EQ(query.error(), synced.error()) << row.name;
  }
}

// Runs the synchronisation in a child process that may use at most 256 MiB and 60 s, so a reader
// that blocks or reads without end fails the test instead of hanging it or flooding the machine.
// Its error text, "accepted", or how the child ended.
std::string sync_in_bounded_child(const Host& host, CaptureState& state) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // Soft and hard limit are both 256 * 2^20 = 268435456 bytes of address space. A reader that
    // collects endless input then runs into a failed allocation, which arrives below as an
    // exception.
    const rlimit memory{256u << 20, 256u << 20};
    ::setrlimit(RLIMIT_AS, &memory);
    ::alarm(60);
    std::string text;
    // Running out of memory must not leave the child by an uncaught exception: the text sent
    // through the pipe tells the parent which way the reader failed. A blocked reader gets no
    // further than this and is ended by the alarm's signal.
    try {
      auto synced = sync_permission_state_from_disk(host, state);
      text = synced ? "accepted" : synced.error();
    } catch (const std::exception& e) {
      text = std::string("the reader failed: ") + e.what();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // The loop ends when read returns 0, which needs every write end closed: the parent has closed
  // its own, and the child's goes with its exit. Reading to the end before waiting also means a
  // child with much to write could not get stuck on a full pipe.
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal outranks the text received, so a child ended by the alarm is reported by its signal
  // number. The child's changes to the flags stay in its own copy of the memory; the caller learns
  // only the text.
  if (WIFSIGNALED(status)) return "the reader was killed by signal " + std::to_string(WTERMSIG(status));
  return text;
}

// What counts is the file a link leads to, not the link: a link to a regular file is accepted, one
// to a FIFO, socket or device is refused. A link whose target is gone counts as no file at all,
// which is no error.
TEST_F(PermissionFile, ReaderNeverBlocksNorFloodsAndRefusesWhatIsNoRegularFile) {
  const std::string kRecord = R"({"systemAudioGranted":true})";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* answer;
  };
  // The size rows sit on both sides of the limit. The record has 27 bytes, so 4070 spaces make
  // 4097, which is refused, and 4069 make 4096, which is accepted.
  const std::vector<Row> rows = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
       "Konnte Permission-Status nicht lesen: not a regular file"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((data() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(data() / "fifo", file());
       },
       "Konnte Permission-Status nicht lesen: not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file()); },
       "Konnte Permission-Status nicht lesen: not a regular file"},
      {"a link to a terminal-like device", [&] { fs::create_symlink("/dev/null", file()); },
       "Konnte Permission-Status nicht lesen: not a regular file"},
      {"a link to a socket",
       [&] {
         const std::string socket = (data() / "socket").string();
         ASSERT_EQ(
             std::system(
                 ("python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " + socket).c_str()),
             0);
         fs::create_symlink(socket, file());
       },
       "Konnte Permission-Status nicht lesen: not a regular file"},
      {"a folder", [&] { fs::create_directories(file()); }, "Konnte Permission-Status nicht lesen: Is a directory"},
      {"larger than 4 KiB", [&] { write_file(kRecord + std::string(4097 - kRecord.size(), ' ')); },
       "Konnte Permission-Status nicht lesen: File too large"},
      {"a large file after a link",
       [&] {
         // The record comes first and only newlines follow, so the start of the file alone would
         // parse; the refusal has to come from the size, 1048576 bytes beyond the record.
         std::ofstream(data() / "big", std::ios::binary) << kRecord << std::string(1 << 20, '\n');
         fs::create_symlink(data() / "big", file());
       },
       "Konnte Permission-Status nicht lesen: File too large"},
      {"4 KiB exactly", [&] { write_file(kRecord + std::string(4096 - kRecord.size(), ' ')); }, "accepted"},
      {"a link to a regular file",
       [&] {
         std::ofstream(data() / "elsewhere.json", std::ios::binary) << kRecord;
         fs::create_symlink(data() / "elsewhere.json", file());
       },
       "accepted"},
      {"a dangling link (no file)", [&] { fs::create_symlink(data() / "gone", file()); }, "accepted"},
  };
  for (const auto& row : rows) {
    fs::remove_all(data());
    fs::create_directories(data());
    row.arrange();
    EXPECT_EQ(sync_in_bounded_child(host_, *state_), row.answer) << row.name;
  }
}

TEST_F(PermissionFile, WriterLeavesNoTemporaryFileBehindAcrossCrashes) {
  fs::create_directories(data());
  // Writers killed at random moments while they write, as a crashing machine or a kill -9 would.
  std::mt19937 random(7);
  // Each round lets a child write without pause, waits until the file has appeared, and kills the
  // child up to 19999 microseconds later, so the kills land at varying points of a write.
  for (int kill = 0; kill < 12; ++kill) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      for (;;) (void)persist_permission_state(host_, {true, true});
    }
    // The deadline keeps a writer that fails each time from holding the test in this loop.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file()) && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(file())) << "the writer never wrote";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Without this the next round would find the old file at once and could kill its writer before
    // it had written.
    fs::remove(file());
  }
  // A further writer's temporary file, in the middle of its write: its writer holds it locked.
  const fs::path busy = data() / (std::string(permission_file::kFileName) + ".tmp-in-flight");
  const int busy_fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(busy_fd, 0);
  // The lock belongs to the open descriptor, so it lasts until busy_fd is closed at the end.
  // Killed writers lose theirs with their process, which is what tells their leftovers from a
  // write still in progress.
  ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);

  ASSERT_TRUE(persist_permission_state(host_, {false, true}));
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // One more write has to clear whatever the killed writers left, yet keep the locked file.
  // Sorted, the plain name precedes the longer one that begins with it.
  EXPECT_EQ(names, (std::vector<std::string>{permission_file::kFileName, busy.filename()}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":true})");
  ::close(busy_fd);
}

TEST_F(PermissionFile, WriterMakesTheFolderAndReplacesTheWholeFileCompactly) {
  write_file("{\"systemAudioGranted\":false, \"padding\": \"a longer earlier content\"}\n");
  fs::remove_all(data().parent_path());  // missing folder and its parent: both are made
  ASSERT_TRUE(persist_permission_state(host_, {false, true}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":true})");
  ASSERT_TRUE(persist_permission_state(host_, {true, false}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":false})");
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{permission_file::kFileName});  // no temporary file left
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file is expected to have mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
  // The folders it made are the user's alone (the web views' login lives there too).
  for (const fs::path& folder : {data(), data().parent_path()}) {
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The wider mask 07777 also covers the set-id and sticky bits, which must be clear.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

// The new content goes into a new file that then takes the name: another name for the old file
// (a hard link, a reader that has it open) still has the old content, whole.
TEST_F(PermissionFile, WriterLeavesTheOldFileUntouched) {
  write_file(R"({"systemAudioGranted":false})");
  const fs::path old_link = dir_.path() / "old";
  // The second name keeps the old content reachable. Had the writer truncated and refilled the
  // file in place, the new record would show up here as well.
  fs::create_hard_link(file(), old_link);
  ASSERT_TRUE(persist_permission_state(host_, {false, true}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":true})");
  std::ifstream in(old_link, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"systemAudioGranted":false})");
}

TEST_F(PermissionFile, WriterFailuresNameTheirStep) {
  fs::create_directories(dir_.path() / "data");
  // A regular file under the folder's name makes creating the folder impossible, even for root.
  std::ofstream(dir_.path() / "data" / "io.quillora.app") << "a file where the folder belongs";
  auto written = persist_permission_state(host_, {true, true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("Konnte App-Datenverzeichnis nicht erstellen: ", 0), 0u) << written.error();

  // The blocking file is still there, so this error shows that asking for the folder comes before
  // creating it.
  host_.data_dir_error = "no home";
  written = persist_permission_state(host_, {true, true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Konnte App-Datenverzeichnis nicht ermitteln: no home");
}

TEST_F(PermissionFile, WriterFailureToWriteTheFileIsReported) {
  FakeHost host("/proc/self", state_);  // a folder nobody can create files in, root included
  auto written = persist_permission_state(host, {true, true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("Konnte Permission-Status nicht speichern: ", 0), 0u) << written.error();
}

}  // namespace
}  // namespace app_lib::capture
