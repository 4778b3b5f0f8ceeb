// The patches of the fetched whisper.cpp tree replace exact blocks of its code through
// cmake/patches/patch_text.cmake. A new whisper.cpp whose code moved must stop the build, never
// build silently without the change or change a second copy of the block.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "files/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

struct Result {
  int status = -1;
  std::string output;
};

// Runs patch_text on `file` through cmake -P, replacing "old block;\n" (a semicolon, as C code
// has, must survive CMake's lists) by "new block;\n".
Result patch(const fs::path& dir, const fs::path& file) {
  const fs::path script = dir / "apply.cmake";
  write(script, "include(\"" QUILLORA_SOURCE_DIR
                "/cmake/patches/patch_text.cmake\")\n"
                "patch_text(\"" +
                    file.string() + "\" \"the test block\" [==[    old block;\n]==] [==[    new block;\n]==])\n");
  const fs::path log = dir / "log.txt";
  const std::string command =
      "\"" QUILLORA_CMAKE_COMMAND "\" -P \"" + script.string() + "\" > \"" + log.string() + "\" 2>&1";
  const int status = std::system(command.c_str());
  return {status, read(log)};
}

struct Case {
  const char* name;
  const char* before;
  const char* after;  // null: the patch must fail and leave the file as it was
};

const Case kCases[] = {
    {"block once", "int a;\n    old block;\nint b;\n", "int a;\n    new block;\nint b;\n"},
    {"block missing", "int a;\n    older block;\nint b;\n", nullptr},
    {"block twice", "    old block;\nint a;\n    old block;\n", nullptr},
    {"block without its indentation", "old block;\n", nullptr},
};

TEST(WhisperPatchText, ReplacesExactlyOneBlockOrStopsTheBuild) {
  const meeting_capture::test::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const fs::path& dir = temp.path();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "source.c";
    write(file, c.before);
    const Result result = patch(dir, file);
    if (c.after != nullptr) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(read(file), c.after);
    } else {
      EXPECT_NE(result.status, 0);
      EXPECT_NE(result.output.find("the test block"), std::string::npos) << result.output;
      EXPECT_EQ(read(file), c.before);
    }
  }
}

}  // namespace
