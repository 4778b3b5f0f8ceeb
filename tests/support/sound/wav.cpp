/*
 * Decodes WAV files into interleaved float samples and encodes floats as 16-bit PCM. read_wav
 * walks the RIFF chunks, keeps the fmt fields and returns once it has decoded the first data
 * chunk, with sample_at turning the little-endian bytes of one sample into a float. to_mono
 * averages the channels of such a result, while read_16k_mono refuses a file in another layout
 * instead of converting it. Failures come back as error strings that name the path.
 */
#include "sound/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace meeting_capture::test {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

std::uint32_t u32(const unsigned char* p) {
  // The casts come before the shifts because a byte promoted to int and shifted by 24 could run
  // into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Relies on read_wav having accepted the format and depth: float is read as 32 bits whatever bits
// says, and the default case takes any other depth as a 32-bit integer.
float sample_at(const unsigned char* p, std::uint16_t format, std::uint16_t bits) {
  if (format == FORMAT_FLOAT) {
    const std::uint32_t raw = u32(p);
    float f = 0;
    std::memcpy(&f, &raw, sizeof f);
    return f;
  }
  switch (bits) {
    // 8-bit samples are unsigned with silence at 128, so 0 gives -1.0 and 255 gives 127/128; the
    // wider integer sizes are signed.
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24: {
      const auto v = static_cast<std::int32_t>(u32(p) << 8) >> 8;  // only 3 bytes are ours
      return static_cast<float>(v) / 8388608.0f;
    }
    default: return static_cast<float>(static_cast<std::int32_t>(u32(p))) / 2147483648.0f;
  }
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::expected<Wav, std::string> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto bad = [&](const std::string& why) { return std::unexpected(path.string() + ": " + why); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return bad("not a RIFF/WAVE file");

  Wav wav;
  std::uint16_t format = 0;
  std::uint16_t bits = 0;
  bool have_fmt = false;
  std::size_t pos = 12;
  // A chunk is a 4-byte id, a 4-byte size and then the body; fewer than 8 bytes left cannot hold a
  // header and end the walk.
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    // The loop condition keeps body within the file, so the subtraction below cannot wrap.
    const std::size_t body = pos + 8;
    // Streaming writers leave the data size unset; take what the file holds.
    const std::size_t size = std::min<std::size_t>(u32(chunk + 4), bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return bad("short fmt chunk");
      const unsigned char* f = bytes.data() + body;
      format = u16(f);
      wav.channels = u16(f + 2);
      wav.sample_rate = u32(f + 4);
      bits = u16(f + 14);
      if (format == FORMAT_EXTENSIBLE) {
        if (size < 40) return bad("short extensible fmt chunk");
        format = u16(f + 24);  // first two bytes of the sub-format GUID
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return bad("data before fmt");
      const bool supported = (format == FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                             (format == FORMAT_FLOAT && bits == 32);
      if (!supported) return bad("unsupported sample format " + std::to_string(format) + "/" + std::to_string(bits));
      if (wav.channels == 0 || wav.sample_rate == 0) return bad("no channels or no rate");
      // The check above leaves bits at 8, 16, 24 or 32, so step is 1 to 4 and not zero.
      const std::size_t step = bits / 8u;
      wav.samples.reserve(size / step);
      for (std::size_t i = 0; i + step <= size; i += step)
        wav.samples.push_back(sample_at(bytes.data() + body + i, format, bits));
      // Drops an incomplete last frame: 7 stereo samples become 6, so the sample count stays a
      // multiple of the channel count.
      wav.samples.resize(wav.samples.size() - wav.samples.size() % wav.channels);
      return wav;
    }
    // Chunk bodies are padded to an even length: a 5-byte body is followed by one pad byte that
    // its size field does not count.
    pos = body + size + (size & 1u);
  }
  return bad("no data chunk");
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path, std::span<const float> samples,
                                           std::uint32_t sample_rate, std::uint16_t channels) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, hence 36 and not the full 44 of the header.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, FORMAT_PCM);
  put16(out, channels);
  put32(out, sample_rate);
  // Bytes per second, then bytes per frame, at two bytes a sample: 16000 Hz mono gives 32000 and
  // 2.
  put32(out, sample_rate * channels * 2u);
  put16(out, static_cast<std::uint16_t>(channels * 2u));
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  for (float s : samples) {
    // Clamping keeps the product within 16 bits: 1.0 becomes 32767 and -1.0 becomes -32767.
    // Reading divides by 32768, so full scale comes back slightly below 1.
    const float c = std::clamp(s, -1.0f, 1.0f);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(c * 32767.0f))));
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.write(out.data(), static_cast<std::streamsize>(out.size())))
    return std::unexpected("cannot write " + path.string());
  return {};
}

std::vector<float> to_mono(const Wav& wav) {
  // Also returns early for a channel count of zero, which must not reach the division below.
  if (wav.channels <= 1) return wav.samples;
  std::vector<float> mono(wav.frames());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    for (std::uint16_t c = 0; c < wav.channels; ++c) sum += wav.samples[i * wav.channels + c];
    mono[i] = sum / static_cast<float>(wav.channels);
  }
  return mono;
}

std::expected<std::vector<float>, std::string> read_16k_mono(const std::filesystem::path& path) {
  auto wav = read_wav(path);
  if (!wav) return std::unexpected(wav.error());
  if (wav->sample_rate != 16000 || wav->channels != 1) {
    return std::unexpected(path.string() + ": " + std::to_string(wav->sample_rate) + " Hz, " +
                           std::to_string(wav->channels) + " channels (16000 Hz mono expected)");
  }
  return std::move(wav->samples);
}

}  // namespace meeting_capture::test
