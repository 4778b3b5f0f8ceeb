// The permission file's writer puts the new content on the disk before it replaces the old file,
// and the replacement after it: a crash at any moment leaves the old content or the new one.
// This program's own fsync and rename stand in for the system's (the product's calls resolve to
// them), note what they are called on, and pass the call on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "files/temp_dir.hpp"
#include "permission_file/permission_file.hpp"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string name;  // "fsync" or "rename"
  fs::path path;     // the synced file or folder; the renamed file
  fs::path to;       // the new name
  ino_t inode = 0;   // the synced or renamed file's: the new file may be synced before it has a name
};

std::mutex calls_mutex;
bool noting = false;
std::vector<Call> calls;

void note(Call call) {
  std::lock_guard lock(calls_mutex);
  if (noting) calls.push_back(std::move(call));
}

fs::path path_of(int fd) {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? fs::path("(unknown)") : path;
}

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  struct stat st {};
  note({"fsync", path_of(fd), {}, ::fstat(fd, &st) == 0 ? st.st_ino : 0});
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  struct stat st {};
  note({"rename", from, to, ::stat(from, &st) == 0 ? st.st_ino : 0});
  return real(from, to);
}

namespace app_lib::permission_file {
namespace {

TEST(PermissionFileOnDisk, NewContentIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  meeting_capture::test::TempDir dir;
  const fs::path folder = dir.path() / "io.quillora.app";
  fs::create_directories(folder);
  const fs::path file = folder / kFileName;
  std::ofstream(file) << R"({"systemAudioGranted":false})";

  {
    std::lock_guard lock(calls_mutex);
    noting = true;
  }
  auto written = write_grant(file, true);
  {
    std::lock_guard lock(calls_mutex);
    noting = false;
  }
  ASSERT_TRUE(written) << written.error();

  const fs::path real_folder = fs::canonical(folder);
  ASSERT_EQ(calls.size(), 3u);
  // 1. The new file beside the old one, synced while it has the new content.
  EXPECT_EQ(calls[0].name, "fsync");
  EXPECT_EQ(calls[0].path.parent_path(), real_folder);
  EXPECT_NE(calls[0].path.filename(), kFileName);
  // 2. It takes the name.
  EXPECT_EQ(calls[1].name, "rename");
  EXPECT_NE(calls[1].inode, 0u);
  EXPECT_EQ(calls[1].inode, calls[0].inode);
  EXPECT_EQ(fs::weakly_canonical(calls[1].path).parent_path(), real_folder);
  EXPECT_EQ(fs::weakly_canonical(calls[1].to), real_folder / kFileName);
  // 3. The folder, so the new name itself is on the disk.
  EXPECT_EQ(calls[2].name, "fsync");
  EXPECT_EQ(calls[2].path, real_folder);

  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"systemAudioGranted":true})");
}

}  // namespace
}  // namespace app_lib::permission_file
