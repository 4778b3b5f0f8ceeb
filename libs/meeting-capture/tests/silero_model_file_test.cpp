// The build converts the Silero ONNX release into whisper.cpp's ggml VAD format and embeds it.
// The result must be the reference ggml file of the same weights, tensor for tensor.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vad_model_embed.hpp"

namespace {

std::vector<std::byte> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

struct Tensor {
  std::vector<std::int32_t> dims;  // ggml order (innermost first)
  std::int32_t type = -1;          // 0 f32, 1 f16
  std::vector<std::byte> data;
};

struct GgmlVadFile {
  std::vector<std::int32_t> header;  // every integer before the tensors, in order
  std::string model_type;
  std::vector<std::string> order;
  std::map<std::string, Tensor> tensors;
};

class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  bool done() const { return pos_ == bytes_.size(); }
  std::int32_t i32() {
    std::int32_t v = 0;
    copy(&v, sizeof v);
    return v;
  }
  std::vector<std::byte> take(std::size_t n) {
    std::vector<std::byte> out(n);
    copy(out.data(), n);
    return out;
  }

 private:
  void copy(void* out, std::size_t n) {
    if (n > bytes_.size() - pos_) throw std::runtime_error("truncated ggml file");
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
  }
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

std::size_t element_size(std::int32_t type) { return type == 1 ? 2 : 4; }

GgmlVadFile parse(std::span<const std::byte> bytes) {
  Reader r(bytes);
  GgmlVadFile f;
  f.header.push_back(r.i32());  // magic
  const auto type_len = r.i32();
  const auto type = r.take(static_cast<std::size_t>(type_len));
  f.model_type.assign(reinterpret_cast<const char*>(type.data()), type.size());
  for (int i = 0; i < 3 + 2; ++i) f.header.push_back(r.i32());  // version, window, context
  const auto layers = r.i32();
  f.header.push_back(layers);
  for (int i = 0; i < 3 * layers + 4; ++i) f.header.push_back(r.i32());
  while (!r.done()) {
    Tensor t;
    const auto n_dims = r.i32();
    const auto name_len = r.i32();
    t.type = r.i32();
    std::size_t count = 1;
    for (int i = 0; i < n_dims; ++i) {
      t.dims.push_back(r.i32());
      count *= static_cast<std::size_t>(t.dims.back());
    }
    const auto name_bytes = r.take(static_cast<std::size_t>(name_len));
    const std::string name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    t.data = r.take(count * element_size(t.type));
    f.order.push_back(name);
    f.tensors.emplace(name, std::move(t));
  }
  return f;
}

const std::string kReference = QUILLORA_FIXTURES_DIR "/for-tests-silero-v6.2.0-ggml.bin";

TEST(SileroModelFile, ConvertedFileIsTheReferenceByteForByte) {
  const auto converted = read_file(QUILLORA_SILERO_VAD_GGML);
  const auto reference = read_file(kReference);
  ASSERT_EQ(converted.size(), reference.size());
  EXPECT_TRUE(converted == reference);
}

TEST(SileroModelFile, EmbeddedModelIsTheConvertedFile) {
  const auto embedded = meeting_capture::embedded_silero_vad_model();
  const auto converted = read_file(QUILLORA_SILERO_VAD_GGML);
  ASSERT_EQ(embedded.size(), converted.size());
  EXPECT_EQ(std::memcmp(embedded.data(), converted.data(), converted.size()), 0);
}

// Should the bytes ever differ (another numpy rounding, another tensor order), this says where.
TEST(SileroModelFile, EmbeddedModelMatchesTheReferenceTensorForTensor) {
  const auto reference_bytes = read_file(kReference);
  const GgmlVadFile reference = parse(reference_bytes);
  const GgmlVadFile ours = parse(meeting_capture::embedded_silero_vad_model());

  EXPECT_EQ(ours.model_type, "silero-16k");
  EXPECT_EQ(ours.model_type, reference.model_type);
  EXPECT_EQ(ours.header, reference.header);
  ASSERT_EQ(reference.tensors.size(), 15u);
  EXPECT_EQ(ours.order, reference.order);
  for (const auto& [name, want] : reference.tensors) {
    SCOPED_TRACE(name);
    const auto it = ours.tensors.find(name);
    ASSERT_NE(it, ours.tensors.end());
    const Tensor& got = it->second;
    EXPECT_EQ(got.dims, want.dims);
    EXPECT_EQ(got.type, want.type);
    ASSERT_EQ(got.data.size(), want.data.size());
    // Values at the reference's storage precision: the stored f16/f32 bit patterns.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.data.size(); i += element_size(want.type))
      differing += std::memcmp(got.data.data() + i, want.data.data() + i, element_size(want.type)) != 0;
    EXPECT_EQ(differing, 0u);
  }
  // The 16 kHz weights, not the 8 kHz ones the ONNX file also carries.
  EXPECT_EQ(ours.tensors.at("_model.stft.forward_basis_buffer").dims, (std::vector<std::int32_t>{256, 1, 258}));
  EXPECT_EQ(ours.tensors.at("_model.encoder.0.reparam_conv.weight").dims, (std::vector<std::int32_t>{3, 129, 128}));
  EXPECT_TRUE(ours.tensors.at("_model.decoder.decoder.2.bias").dims.empty());
}

}  // namespace
