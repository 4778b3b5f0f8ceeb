// A fresh folder under the system's temporary directory, removed with its content.
#pragma once

#include <filesystem>

namespace meeting_capture::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace meeting_capture::test
