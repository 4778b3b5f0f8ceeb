/*
 * Turns raw sample blocks into 32-bit floats. sample_conversion picks an instance of convert_block
 * for a format once, and the caller then runs that plain function pointer on each block with its
 * own scratch buffer.
 */
#include "audio/sample_format.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace meeting_capture::audio {

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above.
  return "unknown";
}

std::span<const float> float_block(const void* data, std::size_t bytes, std::vector<float>& scratch) {
  // The division drops a trailing partial sample: 10 bytes give 2 floats.
  const std::size_t count = bytes / sizeof(float);
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) return {static_cast<const float*>(data), count};
  scratch.resize(count);
  std::memcpy(scratch.data(), data, count * sizeof(float));
  return scratch;
}

namespace {

template <class T>
std::span<const float> convert_block(const void* data, std::size_t bytes, std::vector<float>& scratch) {
  // The code below is still compiled for float, which is why sample_to_float has a float overload.
  if constexpr (std::is_same_v<T, float>) return float_block(data, bytes, scratch);
  const std::size_t count = bytes / sizeof(T);
  const auto* p = static_cast<const unsigned char*>(data);
  scratch.clear();
  scratch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    T x;
    // Copied bytewise because the block may not be aligned for T.
    std::memcpy(&x, p + i * sizeof(T), sizeof(T));
    // For I16, 32767 becomes 1.0; for U16, 0 becomes -1.0 and 65535 becomes 1.0.
    scratch.push_back(sample_to_float(x));
  }
  return scratch;
}

}  // namespace

std::expected<SampleConversion, CaptureError> sample_conversion(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return SampleConversion{convert_block<float>, sizeof(float)};
    case SampleFormat::I16: return SampleConversion{convert_block<std::int16_t>, sizeof(std::int16_t)};
    case SampleFormat::U16: return SampleConversion{convert_block<std::uint16_t>, sizeof(std::uint16_t)};
    // The microphone does not get here, as stream_format_for yields only I16 or F32.
    default:
      return std::unexpected(CaptureError{
          CaptureError::AudioDevice{std::string("unsupported input sample format: ") + sample_format_name(format)}});
  }
}

}  // namespace meeting_capture::audio
