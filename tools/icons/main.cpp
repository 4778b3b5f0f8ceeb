// Writes the bundle icon files into the folder given as the only argument.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "icon_files.hpp"

// Exits with 2 on wrong usage and with 1 at the first file that fails, leaving the files written
// before it in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <icons folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& file : quillora::icons::bundle_icon_files()) {
    // Binary mode keeps Windows from turning newline bytes inside the images into two bytes.
    std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / file.name).c_str());
      return 1;
    }
  }
  return 0;
}
