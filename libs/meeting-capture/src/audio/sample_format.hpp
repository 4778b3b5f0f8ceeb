// Microphone sample formats and their conversion to 32-bit float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "meeting_capture/types.hpp"

namespace meeting_capture::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "I8", "I16", …, "F32", "DsdU32".
const char* sample_format_name(SampleFormat format);

inline float sample_to_float(float x) { return x; }
// 32767, not 32768: -32768 gives slightly below -1.
inline float sample_to_float(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float sample_to_float(std::uint16_t x) { return (static_cast<float>(x) - 32767.5f) / 32767.5f; }

// A block of 32-bit floats (native byte order, any alignment), its whole samples only: the block
// itself where it is float-aligned, else a copy in `scratch` (its contents replaced, its capacity
// reused). Valid while the block and `scratch` are.
std::span<const float> float_block(const void* data, std::size_t bytes, std::vector<float>& scratch);

// The block's whole samples (native byte order, any alignment) as floats: the block itself where it
// already holds aligned 32-bit floats, else converted into `scratch` (its contents replaced, its
// capacity reused). Valid while the block and `scratch` are.
using BlockConverter = std::span<const float> (*)(const void* data, std::size_t bytes, std::vector<float>& scratch);

struct SampleConversion {
  BlockConverter convert = nullptr;
  std::size_t bytes_per_sample = 0;
};

// The conversion for one of the three accepted formats (F32, I16, U16); any other is refused
// with CaptureError::AudioDevice "unsupported input sample format: " + its name.
std::expected<SampleConversion, CaptureError> sample_conversion(SampleFormat format);

}  // namespace meeting_capture::audio
