/*
 * Builds the icon files in memory from one rendered design and returns them as bytes, leaving the
 * writing to the caller. Pixels go through encode_png, and the ICO and ICNS builders wrap the
 * resulting PNG files unchanged in their own containers. Byte order is what differs most between
 * them: PNG and ICNS store numbers with the high byte first, ICO with the low byte first, so each
 * builder must keep to its matching put function. Nothing is shared between calls.
 */
#include "icon_files.hpp"

#include <zlib.h>

#include "quillora_config/icon_design.hpp"

namespace quillora::icons {
namespace {

// Appends the high byte first: 256 becomes 00 00 01 00. The cast keeps the lowest eight bits of
// each shifted value.
void put_u32_be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put_u32_le(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put_u16_le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The length counts the data alone, while the checksum covers the type and the data. That is why
// the position of the type is remembered: the length before it must stay out of the checksum.
void put_chunk(Bytes& out, const char type[5], const Bytes& data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  // Four letters are copied; the fifth element is the string's terminator and must not reach the
  // file.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_u32_be(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// `rgba` must hold width * height * 4 bytes, row by row from the top without padding, since each
// row is cut out by its position. The result is empty if compression fails.
Bytes encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // Filter type 0 before each row.
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 4));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgba.subspan(static_cast<std::size_t>(y) * width * 4, width * 4);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // Goes in as the room available, sized for the worst case, and comes back from compress2 as the
  // length really used; the buffer is cut to that length afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    return {};  // only on exhausted memory
  packed.resize(packed_size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bit, RGBA, deflate, no filter set, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

Bytes design_png(std::uint32_t size) {
  const auto pixels = render_rgba(size);
  return encode_png(pixels, size, size);
}

Bytes design_ico() {
  const std::uint32_t sizes[] = {16, 32, 48, 256};
  std::vector<Bytes> images;
  for (const auto size : sizes) images.push_back(design_png(size));
  Bytes out;
  put_u16_le(out, 0);  // reserved
  put_u16_le(out, 1);  // icon
  put_u16_le(out, static_cast<std::uint16_t>(images.size()));
  // The first image follows the 6-byte header and one 16-byte entry per image: 6 + 16 * 4 = 70.
  // Each later offset adds the size of the image before it.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_u16_le(out, 1);   // planes
    put_u16_le(out, 32);  // bits per pixel
    put_u32_le(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32_le(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  // Must keep the order of the entries, as the offsets were summed in it.
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes design_icns() {
  struct Entry {
    const char* type;
    std::uint32_t size;
  };
  const Entry entries[] = {{"ic11", 32}, {"ic12", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  Bytes body;
  for (const auto& entry : entries) {
    const Bytes png = design_png(entry.size);
    body.insert(body.end(), entry.type, entry.type + 4);
    // Unlike a PNG chunk length, this one includes its own 8 bytes of type and length. The total
    // in the file header counts the same way.
    put_u32_be(body, static_cast<std::uint32_t>(8 + png.size()));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  put_u32_be(out, static_cast<std::uint32_t>(8 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<IconFile> bundle_icon_files() {
  return {
      {"32x32.png", design_png(32)}, {"128x128.png", design_png(128)}, {"128x128@2x.png", design_png(256)},
      {"icon.icns", design_icns()},  {"icon.ico", design_ico()},
  };
}

}  // namespace quillora::icons
