// The permission-state file on disk: synchronisation into the capture state, the state query,
// and the writer's atomic replace.
#include "capture/permission_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "permission_file/permission_file.hpp"
#include "app/fake_capture_host.hpp"
#include "files/temp_dir.hpp"

namespace app_lib::capture {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;

class PermissionFile : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data" / "io.quillora.app"; }
  fs::path file() const { return data() / permission_file::kFileName; }
  void write_file(const std::string& bytes) const {
    fs::create_directories(data());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  CapturePermissionStateDto flags() {
    auto lock = lock_state(*state_);
    return {lock->microphone_granted, lock->system_audio_granted};
  }
  void set_flags(bool microphone, bool system_audio) {
    auto lock = lock_state(*state_);
    lock->microphone_granted = microphone;
    lock->system_audio_granted = system_audio;
  }

  meeting_capture::test::TempDir dir_;
  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>();
  FakeHost host_{data(), state_};
};

TEST_F(PermissionFile, WithoutFileOnlyTheSystemsMicrophoneStatusCounts) {
  for (int status = 0; status <= 3; ++status) {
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

TEST_F(PermissionFile, FileValueReplacesTheSystemAudioFlagAndTheMicrophoneFlagIsNeverLowered) {
  set_flags(true, true);
  write_file(R"({"systemAudioGranted":false,"more":[1,2]})");
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, false}));

  write_file("[true]");
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, true}));

  fs::remove(file());  // an absent file keeps what the run holds
  ASSERT_TRUE(sync_permission_state_from_disk(host_, *state_));
  EXPECT_EQ(flags(), (CapturePermissionStateDto{true, true}));
}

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
    EXPECT_EQ(query.error(), synced.error()) << row.name;
  }
}

TEST_F(PermissionFile, WriterMakesTheFolderAndReplacesTheWholeFileCompactly) {
  write_file("{\"systemAudioGranted\":false, \"padding\": \"a longer earlier content\"}\n");
  fs::remove_all(data());  // missing folder and its parent: both are made
  ASSERT_TRUE(persist_permission_state(host_, {false, true}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":true})");
  ASSERT_TRUE(persist_permission_state(host_, {true, false}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":false})");
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{permission_file::kFileName});  // no temporary file left
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

// The new content goes into a new file that then takes the name: another name for the old file
// (a hard link, a reader that has it open) still has the old content, whole.
TEST_F(PermissionFile, WriterLeavesTheOldFileUntouched) {
  write_file(R"({"systemAudioGranted":false})");
  const fs::path old_link = dir_.path() / "old";
  fs::create_hard_link(file(), old_link);
  ASSERT_TRUE(persist_permission_state(host_, {false, true}));
  EXPECT_EQ(read_file(), R"({"systemAudioGranted":true})");
  std::ifstream in(old_link, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"systemAudioGranted":false})");
}

TEST_F(PermissionFile, WriterFailuresNameTheirStep) {
  fs::create_directories(dir_.path() / "data");
  std::ofstream(dir_.path() / "data" / "io.quillora.app") << "a file where the folder belongs";
  auto written = persist_permission_state(host_, {true, true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("Konnte App-Datenverzeichnis nicht erstellen: ", 0), 0u) << written.error();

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
