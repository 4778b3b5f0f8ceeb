// The default window icon and the bundle icon files come from one design.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "icon_files.hpp"
#include "quillora_config/context.hpp"

namespace quillora::config {
namespace {

TEST(DefaultWindowIcon, OpaqueWhiteDiscWithBlackCheckOnBlack) {
  const auto built = build_context(embedded_assets());
  ASSERT_TRUE(built);
  const auto& icon = built->default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row with four bytes each: pixel(16, 6) starts at byte (6 * 32 + 16) * 4 =
  // 832.
  const auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  // Alpha is the fourth byte of a pixel, hence the start at 3.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
  // Red, green and blue must be equal everywhere, which is why the samples below read only the
  // first byte.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_EQ(icon.rgba[i], icon.rgba[i + 1]);
    EXPECT_EQ(icon.rgba[i], icon.rgba[i + 2]);
  }
  EXPECT_EQ(pixel(0, 0)[0], 0);  // black square
  EXPECT_EQ(pixel(31, 31)[0], 0);
  EXPECT_EQ(pixel(16, 6)[0], 255);  // the disc
  EXPECT_EQ(pixel(8, 20)[0], 255);
  EXPECT_EQ(pixel(14, 21)[0], 0);  // the check mark's corner
}

TEST(BundleIcons, CommittedFilesMatchTheDesign) {
  const std::filesystem::path folder = std::filesystem::path(QUILLORA_SOURCE_DIR) / "packaging/icons";
  for (const auto& file : quillora::icons::bundle_icon_files()) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends.
    std::ifstream in(folder / file.name, std::ios::binary);
    ASSERT_TRUE(in) << file.name;
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, file.bytes) << file.name << " is stale: build target quillora-icons-update";
  }
}

TEST(BundleIcons, HeadersOfEachFormat) {
  const auto files = quillora::icons::bundle_icon_files();
  ASSERT_EQ(files.size(), 5u);
  // Reads a big-endian number: the bytes 00 00 01 00 give 256. Each byte is widened before its
  // shift, so a high bit never lands in the sign of an int.
  const auto be32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  const std::uint32_t png_sizes[] = {32, 128, 256};
  for (int i = 0; i < 3; ++i) {
    const auto& png = files[i].bytes;
    // The 8-byte signature and the 25-byte IHDR chunk take up 33 bytes, so the offsets read below
    // exist.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[0], 0x89);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), png_sizes[i]);
    EXPECT_EQ(be32(png, 20), png_sizes[i]);
    EXPECT_EQ(png[25], 6);  // RGBA
  }
  const auto& icns = files[3].bytes;
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The length in an icns header counts the whole file, header included.
  EXPECT_EQ(be32(icns, 4), icns.size());
  const auto& ico = files[4].bytes;
  // Byte 2 holds the type, 1 for icons, and byte 4 the number of images.
  EXPECT_EQ(ico[2], 1);
  EXPECT_EQ(ico[4], 4);
}

}  // namespace
}  // namespace quillora::config
