#pragma once
// Image file encodings for the bundle icons: PNG (RGBA, 8 bit), ICO and ICNS holding PNGs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillora::icons {

using Bytes = std::vector<std::uint8_t>;

Bytes encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The design rendered at `size` as a PNG file.
Bytes design_png(std::uint32_t size);
// Windows icon with PNG images of 16, 32, 48 and 256 pixels.
Bytes design_ico();
// Apple icon with PNG images of 32, 64, 128, 256 and 512 pixels.
Bytes design_icns();

struct IconFile {
  std::string name;  // relative to the icons folder
  Bytes bytes;
};
// The five bundle icon files, in the bundle's order.
std::vector<IconFile> bundle_icon_files();

}  // namespace quillora::icons
