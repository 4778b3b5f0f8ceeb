// The build converts the Silero ONNX release into whisper.cpp's ggml VAD format and embeds it.
// The result must be whisper.cpp's reference ggml file of the same weights, tensor for tensor.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sha256.hpp"
#include "vad_model_embed.hpp"

namespace {

// Checks the model bytes in two ways. Whole-file checks hash the converted file and compare it
// with the embedded copy, so a single changed byte fails them. The structural check runs the
// embedded bytes through parse, which pulls integers and blocks from a Reader in file order, and
// compares the header, tensor order, shapes, types and data hashes with the tables here. Both ways
// share sha256_hex. The tests keep no common state and can run in any order.
std::vector<std::byte> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  // Stream-buffer iterators take the raw bytes, whitespace included. A file that did not open
  // yields an empty vector, since the expectation above records the failure without stopping the
  // test.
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
  // The map below sorts by name, so the order in the file has to be kept separately.
  std::vector<std::string> order;
  std::map<std::string, Tensor> tensors;
};

// A forward-only cursor over bytes it does not own; they must outlive it. Every read goes through
// copy, which keeps pos_ at or below the size, so done() can test for equality.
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
    // Comparing with the bytes left, rather than adding n to pos_, cannot wrap around for a huge
    // n, such as a negative length cast to size_t.
    if (n > bytes_.size() - pos_) throw std::runtime_error("truncated ggml file");
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
  }
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

// Every type other than 1 counts as four bytes wide.
std::size_t element_size(std::int32_t type) { return type == 1 ? 2 : 4; }

// The format has no padding or offsets: each field is found only by consuming the ones before it,
// so the reads must keep this order. Names and data are copied out, so the result does not depend
// on the input bytes.
GgmlVadFile parse(std::span<const std::byte> bytes) {
  Reader r(bytes);
  GgmlVadFile f;
  f.header.push_back(r.i32());  // magic
  // The length is used but not put in the header, so kReferenceHeader has no entry for it.
  const auto type_len = r.i32();
  const auto type = r.take(static_cast<std::size_t>(type_len));
  f.model_type.assign(reinterpret_cast<const char*>(type.data()), type.size());
  for (int i = 0; i < 3 + 2; ++i) f.header.push_back(r.i32());  // version, window, context
  const auto layers = r.i32();
  f.header.push_back(layers);
  // Three numbers per conv layer, then four more. With 4 layers that is 16, and 1 + 5 + 1 + 16
  // gives the 23 entries of kReferenceHeader.
  for (int i = 0; i < 3 * layers + 4; ++i) f.header.push_back(r.i32());
  // No tensor count is read; records run to the last byte, and a partial one makes the reader
  // throw.
  while (!r.done()) {
    Tensor t;
    const auto n_dims = r.i32();
    const auto name_len = r.i32();
    t.type = r.i32();
    // Starting at 1 gives a tensor without dimensions one element: the final bias takes 4 bytes.
    // Dimensions {3, 129, 128} of type 1 give 49536 elements, 99072 bytes.
    std::size_t count = 1;
    for (int i = 0; i < n_dims; ++i) {
      t.dims.push_back(r.i32());
      count *= static_cast<std::size_t>(t.dims.back());
    }
    // The name's length comes before the dimensions, its characters after them.
    const auto name_bytes = r.take(static_cast<std::size_t>(name_len));
    const std::string name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    t.data = r.take(count * element_size(t.type));
    f.order.push_back(name);
    // A repeated name keeps the first tensor here but appears twice in order, which then fails the
    // order comparison.
    f.tensors.emplace(name, std::move(t));
  }
  return f;
}

// whisper.cpp's reference ggml file of the same weights (for-tests-silero-v6.2.0-ggml.bin): its
// checksum, and its layout as the table below.
constexpr std::string_view kReferenceSha256 = "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987";

// magic, version 6.2.0, window 512, context 64, four encoder convs (in, out, kernel), LSTM in and
// hidden size, final conv in and out.
const std::vector<std::int32_t> kReferenceHeader = {0x67676d6c, 6,  2,  0, 512, 64,  4, 129, 128, 3,   128, 64,
                                                    3,          64, 64, 3, 64,  128, 3, 128, 128, 128, 1};

struct ReferenceTensor {
  std::string_view name;
  std::vector<std::int32_t> dims;
  std::int32_t type;
  std::string_view data_sha256;
};

// In file order. The 16 kHz weights (not the 8 kHz ones the ONNX file also carries); the final
// conv's bias is a 0-dimension scalar.
const std::vector<ReferenceTensor> kReferenceTensors = {
    {"_model.encoder.0.reparam_conv.weight",
     {3, 129, 128},
     1,
     "3e1661ecf18ae6397b2430b5f0e982c51165634b5b064d1688d06e2e555fdde8"},
    {"_model.encoder.0.reparam_conv.bias",
     {128},
     0,
     "28af8d67b0d3c5ef2697b4d2d2a3966db951548099769dcd26209d49670cb47e"},
    {"_model.encoder.1.reparam_conv.weight",
     {3, 128, 64},
     1,
     "82116f63d4b6b4b3776ab111e591505b447687012d9b8e4f260a4246a3a94704"},
    {"_model.encoder.1.reparam_conv.bias", {64}, 0, "82bfd0614cadac179bf25f3d6a9e1031500709a09aac3a5be4b49bcbcbb9c36d"},
    {"_model.encoder.2.reparam_conv.weight",
     {3, 64, 64},
     1,
     "097cdf4a1895d06261d79c0559be69bc6e136e20150b2678fa313fd6096af242"},
    {"_model.encoder.2.reparam_conv.bias", {64}, 0, "0865dacfe50a12cdd53b2fce292aa03a15b71118e81252404f9d99deb977555e"},
    {"_model.encoder.3.reparam_conv.weight",
     {3, 64, 128},
     1,
     "b2feb648216867d014c6baf3314c2eea566702cf3a27fac520a4da6e3762d081"},
    {"_model.encoder.3.reparam_conv.bias",
     {128},
     0,
     "f2de1ebf2b43240a1c9557264accf8fb66c352a85db3971b12874af8cd55d27e"},
    {"_model.decoder.rnn.weight_ih", {128, 512}, 0, "f7d6d5585cccf1a510e2907f6f9475337bdb93c1e1edcd560a175d3574c4ff2d"},
    {"_model.decoder.rnn.weight_hh", {128, 512}, 0, "0abcd16bb107ed57e44a57d812e6b55852f1d36cb9017e6d1d7845d4e1d66ab2"},
    {"_model.decoder.rnn.bias_ih", {512}, 0, "746fbcc00bc7bbe586c688d13b0ec2df8dca1c948c18e3fec1182e8aaa69435c"},
    {"_model.decoder.rnn.bias_hh", {512}, 0, "706e548f6da853804e984dcd410c70c7a9fc00f22d79178a2d1da67b4661b529"},
    {"_model.decoder.decoder.2.weight", {128}, 1, "6aa833acf5a54151c9a735e7fbea77d1f33da71c12ad674d071bc8c19a5a750c"},
    {"_model.decoder.decoder.2.bias", {}, 0, "544d9b7ad69153374a902584a96f6a8b65af300157b9502bdfb5432bfc2f073a"},
    {"_model.stft.forward_basis_buffer",
     {256, 1, 258},
     1,
     "cd130dce55c5aaf058ebcea9b8282bfba186d9d42f9d6eff9d065f0836b49fed"},
};

std::string sha256_hex(std::span<const std::byte> bytes) {
  meeting_capture::Sha256 sha;
  sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  std::string hex;
  for (const auto b : sha.finish()) {
    char pair[3];
    // Two digits per byte keep leading zeros: 10 becomes "0a", not "a".
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

TEST(SileroModelFile, ConvertedFileIsTheReferenceByteForByte) {
  EXPECT_EQ(sha256_hex(read_file(QUILLORA_SILERO_VAD_GGML)), kReferenceSha256);
}

TEST(SileroModelFile, EmbeddedModelIsTheConvertedFile) {
  const auto embedded = meeting_capture::embedded_silero_vad_model();
  const auto converted = read_file(QUILLORA_SILERO_VAD_GGML);
  // Must stop the test on a mismatch, or memcmp could read past the shorter buffer.
  ASSERT_EQ(embedded.size(), converted.size());
  EXPECT_EQ(std::memcmp(embedded.data(), converted.data(), converted.size()), 0);
}

// Should the bytes ever differ (another numpy rounding, another tensor order), this says where.
TEST(SileroModelFile, EmbeddedModelMatchesTheReferenceTensorForTensor) {
  const GgmlVadFile ours = parse(meeting_capture::embedded_silero_vad_model());

  EXPECT_EQ(ours.model_type, "silero-16k");
  EXPECT_EQ(ours.header, kReferenceHeader);
  std::vector<std::string> want_order;
  for (const auto& want : kReferenceTensors) want_order.emplace_back(want.name);
  // Also catches extra tensors, which the loop below would miss because it visits only the
  // reference's names.
  EXPECT_EQ(ours.order, want_order);
  for (const auto& want : kReferenceTensors) {
    SCOPED_TRACE(want.name);
    const auto it = ours.tensors.find(std::string(want.name));
    ASSERT_NE(it, ours.tensors.end());
    const Tensor& got = it->second;
    EXPECT_EQ(got.dims, want.dims);
    EXPECT_EQ(got.type, want.type);
    // The stored f16/f32 bit patterns.
    EXPECT_EQ(sha256_hex(got.data), want.data_sha256);
  }
}

}  // namespace
