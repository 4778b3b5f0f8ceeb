/*
 * Makes a uniquely named folder on construction and deletes it on destruction; if making it fails,
 * the path stays empty and nothing is deleted.
 */
#include "files/temp_dir.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace meeting_capture::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillora-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace meeting_capture::test
