// Microphone sample conversions and the system source's block handling, without an audio server.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/mic.hpp"
#include "audio/sample_format.hpp"
#include "audio/system_block.hpp"

namespace meeting_capture::audio {
namespace {

TEST(SampleConversion, SignedAndUnsignedSixteenBit) {
  // Signed samples are scaled by 32767, so full positive is exactly 1.0 and the lowest value lands
  // just past -1.0: -32768 / 32767 = -1.0000305. Code that uses these floats must accept that
  // small overshoot.
  EXPECT_EQ(sample_to_float(std::int16_t{32767}), 1.0f);
  EXPECT_LT(sample_to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_NEAR(sample_to_float(std::int16_t{-32768}), -1.0000305f, 1e-7f);
  EXPECT_EQ(sample_to_float(std::int16_t{0}), 0.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 1.0f);
  // The unsigned range is centred on 32767.5, which no integer hits, so there is no exact zero:
  // 32768 gives 0.5 / 32767.5, slightly above silence.
  EXPECT_FLOAT_EQ(sample_to_float(std::uint16_t{32768}), 0.5f / 32767.5f);
  EXPECT_GT(sample_to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(sample_to_float(0.25f), 0.25f);
}

TEST(SampleConversion, BlocksConvertWholeSamplesAtAnyAlignment) {
  const std::int16_t values[] = {32767, -32768, 0};
  std::vector<unsigned char> bytes(1 + sizeof values + 1);
  std::memcpy(bytes.data() + 1, values, sizeof values);  // odd address, one stray byte at the end
  auto conversion = sample_conversion(SampleFormat::I16);
  ASSERT_TRUE(conversion);
  EXPECT_EQ(conversion->bytes_per_sample, 2u);
  std::vector<float> scratch{9.0f, 9.0f, 9.0f, 9.0f, 9.0f};  // what an earlier block left
  auto out = conversion->convert(bytes.data() + 1, sizeof values + 1, scratch);
  // Seven bytes hold three whole 16-bit samples. The size must come from this block and not from
  // the scratch vector, or the two leftover 9.0 values would be heard as audio.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 0.0f);

  const std::uint16_t unsigned_values[] = {0, 65535};
  auto u16 = sample_conversion(SampleFormat::U16);
  ASSERT_TRUE(u16);
  out = u16->convert(unsigned_values, sizeof unsigned_values, scratch);
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()), (std::vector<float>{-1.0f, 1.0f}));
}

TEST(SampleConversion, AlignedFloatBlocksAreUsedInPlaceOthersCopied) {
  auto f32 = sample_conversion(SampleFormat::F32);
  ASSERT_TRUE(f32);
  const float floats[] = {0.5f, -0.5f};
  std::vector<float> scratch;
  auto out = f32->convert(floats, sizeof floats + 3, scratch);  // a stray partial sample at the end
  // The result points into the caller's own buffer, so it is valid no longer than that buffer. The
  // 11 bytes passed in give two floats, and the partial third is left out.
  EXPECT_EQ(out.data(), floats);
  EXPECT_EQ(out.size(), 2u);

  std::vector<unsigned char> bytes(1 + sizeof floats);
  std::memcpy(bytes.data() + 1, floats, sizeof floats);
  // One byte past the start of the allocation is misaligned for float, so the samples go through
  // scratch. The result then lasts until scratch is changed or destroyed.
  out = f32->convert(bytes.data() + 1, sizeof floats, scratch);
  EXPECT_EQ(out.data(), scratch.data());
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()), (std::vector<float>{0.5f, -0.5f}));
}

TEST(SampleConversion, OtherFormatsAreRefusedByName) {
  const std::pair<SampleFormat, const char*> refused[] = {
      {SampleFormat::I8, "I8"},       {SampleFormat::I24, "I24"},       {SampleFormat::I32, "I32"},
      {SampleFormat::I64, "I64"},     {SampleFormat::U8, "U8"},         {SampleFormat::U24, "U24"},
      {SampleFormat::U32, "U32"},     {SampleFormat::U64, "U64"},       {SampleFormat::F64, "F64"},
      {SampleFormat::DsdU8, "DsdU8"}, {SampleFormat::DsdU16, "DsdU16"}, {SampleFormat::DsdU32, "DsdU32"},
  };
  for (const auto& [format, name] : refused) {
    auto conversion = sample_conversion(format);
    ASSERT_FALSE(conversion) << name;
    EXPECT_TRUE(conversion.error().is<CaptureError::AudioDevice>());
    EXPECT_EQ(conversion.error().text(), std::string("audio device error: unsupported input sample format: ") + name);
  }
}

TEST(MicFormat, ServerFormatsMapToTheStreamFormat) {
  struct Case {
    pa_sample_format_t server;
    SampleFormat native;
    SampleFormat recorded;
  };
  const Case cases[] = {
      {PA_SAMPLE_FLOAT32LE, SampleFormat::F32, SampleFormat::F32},
      {PA_SAMPLE_S16LE, SampleFormat::I16, SampleFormat::I16},
      {PA_SAMPLE_S16BE, SampleFormat::I16, SampleFormat::I16},
      {PA_SAMPLE_S32LE, SampleFormat::I32, SampleFormat::F32},
      {PA_SAMPLE_S24LE, SampleFormat::I24, SampleFormat::F32},
      {PA_SAMPLE_S24_32LE, SampleFormat::I24, SampleFormat::F32},
      {PA_SAMPLE_U8, SampleFormat::U8, SampleFormat::F32},
      {PA_SAMPLE_ULAW, SampleFormat::U8, SampleFormat::F32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mic::sample_format_of(c.server), c.native) << pa_sample_format_to_string(c.server);
    // Integer formats other than I16 are recorded as F32, because sample_conversion refuses them.
    // S32LE, for example, is natively I32 but the stream asks for F32.
    EXPECT_EQ(mic::stream_format_for(c.native), c.recorded) << pa_sample_format_to_string(c.server);
  }
}

struct SystemBlock : ::testing::Test {
  std::pair<ChunkSender, ChunkReceiver> channel = make_chunk_channel();
  system::Ctx ctx{channel.first, std::chrono::steady_clock::now(), *Resampler::create(48000, 2), {}};
  // The context holds its own copy of the sender. Dropping the original here leaves that copy as
  // the last one, so releasing it in sent() closes the channel.
  void SetUp() override { channel.first.release(); }
  // Ends the sending side first, so that recv() returns empty after the queued chunks and the loop
  // stops. Call it after the last deliver_block of a test.
  std::vector<AudioChunk> sent() {
    ctx.tx.release();
    std::vector<AudioChunk> out;
    while (auto c = channel.second.recv()) out.push_back(std::move(*c));
    return out;
  }
};

TEST_F(SystemBlock, TinyOrMissingBlocksSendNothing) {
  const float samples[2] = {0.5f, 0.5f};
  // Eight bytes would be a full stereo frame, so the null pointer alone has to stop this block.
  // The loop below covers sizes too short for even one float.
  system::deliver_block(ctx, nullptr, 8);
  for (std::size_t bytes = 0; bytes < 4; ++bytes) system::deliver_block(ctx, samples, bytes);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SystemBlock, BlocksBecomeEndToEndOthersChunksAtSixteenKilohertz) {
  std::vector<float> stereo(960, 0.25f);  // 10 ms at 48 kHz
  // 960 floats are 480 stereo frames, which become 160 mono samples at 16 kHz: one full chunk for
  // each of these two calls.
  system::deliver_block(ctx, stereo.data(), stereo.size() * sizeof(float));
  system::deliver_block(ctx, stereo.data(), stereo.size() * sizeof(float));
  // Single frames gather until 10 ms are there: one sample every third frame at 48 kHz.
  for (int i = 0; i < 3; ++i) system::deliver_block(ctx, stereo.data(), 2 * sizeof(float));
  auto chunks = sent();
  // The three single frames add up to one 16 kHz sample, far short of the 160 a chunk needs, so no
  // third chunk appears.
  ASSERT_EQ(chunks.size(), 2u);
  for (const AudioChunk& c : chunks) {
    EXPECT_EQ(c.samples.size(), 160u);
    EXPECT_EQ(c.channel, AudioChannel::Others);
    // Both channels carry 0.25 and the mono result is 0.25 too: the channels are averaged, not
    // summed.
    EXPECT_EQ(c.samples[0], 0.25f);
  }
  // The blocks are delivered back to back, faster than real time, yet the stamps differ by the 10
  // ms of audio in the first chunk. Time follows the sample count here, not the moment of the
  // call.
  EXPECT_EQ(chunks[1].timestamp_ms, chunks[0].timestamp_ms + 10);
}

TEST_F(SystemBlock, ClosedChannelDropsChunksQuietly) {
  // With the receiver gone, each full block below produces a chunk that cannot be sent. The second
  // call checks that delivery still works quietly after the first failed send.
  channel.second.release();
  std::vector<float> stereo(960, 0.25f);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    system::deliver_block(ctx, stereo.data(), stereo.size() * sizeof(float));
    system::deliver_block(ctx, stereo.data(), stereo.size() * sizeof(float));
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace meeting_capture::audio
