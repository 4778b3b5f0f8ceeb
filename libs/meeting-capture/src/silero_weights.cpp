/*
 * Turns the bytes of a ggml VAD file into one aligned block of weights, with layer descriptors
 * that point into it. A single cursor runs over the input: the header is checked first, then the
 * tensors after it are indexed by name as views into the input. Each expected tensor is then
 * matched for type and shape, and only when all of them fit is the block allocated and filled.
 * Errors come back as text from whichever stage fails first. The result keeps no reference to the
 * input, so the caller may drop the bytes afterwards.
 */
#include "silero_weights.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace meeting_capture::silero {
namespace {

constexpr std::uint32_t GGML_MAGIC = 0x67676d6c;
constexpr std::int32_t TYPE_F32 = 0;
constexpr std::int32_t TYPE_F16 = 1;

// Bounds-checked cursor over the input, which it does not own. pos_ never exceeds the size, so the
// subtraction in the checks cannot wrap, and a read that does not fit leaves the position
// unchanged.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> data) : data_(data) {}

  bool at_end() const { return pos_ == data_.size(); }
  bool i32(std::int32_t& out) { return bytes(&out, sizeof out); }
  bool bytes(void* out, std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // Returns a view instead of a copy. An empty result means either too few bytes or n == 0, so
  // callers compare the size or rule out zero beforehand.
  std::span<const std::byte> take(std::size_t n) {
    if (data_.size() - pos_ < n) return {};
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const std::byte> data_;
  std::size_t pos_ = 0;
};

// data points into the input buffer, so a Tensor is usable only while those bytes live.
struct Tensor {
  std::int32_t type = 0;
  std::vector<std::int32_t> dims;  // ggml order: fastest first
  std::span<const std::byte> data;

  // With no dimensions the product stays 1, which is how a scalar such as the decoder's bias gets
  // its one element.
  std::size_t elements() const {
    std::size_t n = 1;
    for (auto d : dims) n *= static_cast<std::size_t>(d);
    return n;
  }
};

std::expected<void, std::string> read_header(Reader& in) {
  std::int32_t magic = 0, type_length = 0;
  if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != GGML_MAGIC) return std::unexpected("not a ggml model");
  // The type string is skipped without being compared; a length of zero is accepted, since the
  // empty view then has the expected size.
  if (!in.i32(type_length) || type_length < 0 ||
      in.take(static_cast<std::size_t>(type_length)).size() != static_cast<std::size_t>(type_length))
    return std::unexpected("truncated header");
  std::int32_t v[3 + 2 + 1];  // version, window and context, encoder layers
  for (auto& x : v)
    if (!in.i32(x)) return std::unexpected("truncated header");
  // Of the six values only the window (v[3]) and the encoder depth (v[5]) are compared; the
  // version and the context (v[4]) are read just to move past them.
  if (v[3] != static_cast<std::int32_t>(WINDOW)) return std::unexpected("unexpected window size");
  if (v[5] != static_cast<std::int32_t>(ENCODER_LAYERS)) return std::unexpected("unexpected encoder depth");
  for (std::size_t i = 0; i < ENCODER_LAYERS; ++i) {
    std::int32_t in_ch = 0, out_ch = 0, kernel = 0;
    if (!in.i32(in_ch) || !in.i32(out_ch) || !in.i32(kernel)) return std::unexpected("truncated header");
    if (in_ch != static_cast<std::int32_t>(ENCODER_IN[i]) || out_ch != static_cast<std::int32_t>(ENCODER_OUT[i]) ||
        kernel != static_cast<std::int32_t>(KERNEL))
      return std::unexpected("unexpected encoder shape");
  }
  std::int32_t lstm_in = 0, lstm_hidden = 0, final_in = 0, final_out = 0;
  if (!in.i32(lstm_in) || !in.i32(lstm_hidden) || !in.i32(final_in) || !in.i32(final_out))
    return std::unexpected("truncated header");
  if (lstm_in != static_cast<std::int32_t>(HIDDEN) || lstm_hidden != static_cast<std::int32_t>(HIDDEN) ||
      final_in != static_cast<std::int32_t>(HIDDEN) || final_out != 1)
    return std::unexpected("unexpected decoder shape");
  return {};
}

// Reads until the input ends exactly on a tensor boundary; stray trailing bytes are taken for
// another tensor header and fail. A repeated name replaces the earlier entry.
std::expected<std::map<std::string, Tensor>, std::string> read_tensors(Reader& in) {
  std::map<std::string, Tensor> tensors;
  while (!in.at_end()) {
    std::int32_t n_dims = 0, name_length = 0;
    Tensor t;
    if (!in.i32(n_dims) || !in.i32(name_length) || !in.i32(t.type) || n_dims < 0 || n_dims > 4 || name_length <= 0)
      return std::unexpected("truncated tensor header");
    if (t.type != TYPE_F32 && t.type != TYPE_F16) return std::unexpected("unsupported tensor type");
    for (std::int32_t i = 0; i < n_dims; ++i) {
      std::int32_t d = 0;
      if (!in.i32(d) || d <= 0 || d > (1 << 20)) return std::unexpected("bad tensor dimension");
      t.dims.push_back(d);
    }
    const auto name = in.take(static_cast<std::size_t>(name_length));
    if (name.empty()) return std::unexpected("truncated tensor name");
    const std::size_t size = t.elements() * (t.type == TYPE_F16 ? 2 : 4);
    t.data = in.take(size);
    if (t.data.size() != size) return std::unexpected("truncated tensor data");
    tensors[std::string(reinterpret_cast<const char*>(name.data()), name.size())] = std::move(t);
  }
  return tensors;
}

// The tensor of this name, with whisper.cpp's type and shape (ggml compares the first three
// dimensions, padded with ones).
std::expected<std::span<const std::byte>, std::string> take(const std::map<std::string, Tensor>& tensors,
                                                            const std::string& name, std::int32_t type,
                                                            std::vector<std::int32_t> dims) {
  const auto it = tensors.find("_model." + name);
  if (it == tensors.end()) return std::unexpected("missing tensor " + name);
  // Padding makes {128} and {128, 1, 1} equal. A tensor stored with four dimensions fails the
  // comparison even if the last is 1, because the vectors differ in length.
  auto got = it->second.dims;
  while (got.size() < 3) got.push_back(1);
  while (dims.size() < 3) dims.push_back(1);
  if (it->second.type != type || got != dims) return std::unexpected("tensor " + name + " has the wrong type or shape");
  return it->second.data;
}

constexpr std::size_t HUGE_PAGE = 2 << 20;

// Places the tensors one after the other in one block, each at a cache line, as the file holds
// them (little-endian, as whisper.cpp reads them too).
class Arena {
 public:
  explicit Arena(std::size_t bytes) {
    // Rounded up to whole huge pages: 0.9 MB becomes 2 MiB. Together with the alignment below,
    // this lets one huge page cover the block.
    bytes_ = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    block_ = static_cast<std::byte*>(::operator new (bytes_, std::align_val_t{HUGE_PAGE}));
    ::madvise(block_, bytes_, MADV_HUGEPAGE);  // a hint: without it the block is ordinary pages
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Frees the block unless release() has handed it on.
  ~Arena() {
    if (block_ != nullptr) SileroWeights::Free{}(block_);
  }

  // Does no bounds check: the constructor's size must be the sum of line() over everything put
  // here. Since used_ grows in multiples of 64 from an aligned start, each tensor begins on a
  // cache line; a 4-byte bias takes up 64 bytes.
  template <typename T>
  const T* put(std::span<const std::byte> data) {
    std::byte* at = block_ + used_;
    std::memcpy(at, data.data(), data.size());
    used_ += line(data.size());
    return reinterpret_cast<const T*>(at);
  }
  std::byte* release() { return std::exchange(block_, nullptr); }
  static std::size_t line(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

 private:
  std::byte* block_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

// The alignment must be the one the Arena allocated with, as aligned new and delete have to match.
void SileroWeights::Free::operator()(std::byte* p) const { ::operator delete (p, std::align_val_t{HUGE_PAGE}); }

std::expected<SileroWeights, std::string> read_silero_weights(std::span<const std::byte> file) {
  Reader in(file);
  if (auto header = read_header(in); !header) return std::unexpected(header.error());
  auto tensors = read_tensors(in);
  if (!tensors) return std::unexpected(tensors.error());
  // 1 + 8 + 4 + 2 = 15 distinct names. As the 15 wanted ones are each looked up below, an equal
  // count means that the file holds no others.
  if (tensors->size() != 1 + 2 * ENCODER_LAYERS + 4 + 2) return std::unexpected("unexpected tensors in the model");
  const auto i32 = [](std::size_t v) { return static_cast<std::int32_t>(v); };

  // In the order a pass reads them.
  struct Wanted {
    std::string name;
    std::int32_t type;
    std::vector<std::int32_t> dims;
  };
  // Dimensions are fastest first, so an output's weights lie together: encoder layer 0 is {3, 129,
  // 128}, 128 rows of 3 * 129 = 387 values.
  std::vector<Wanted> wanted = {{"stft.forward_basis_buffer", TYPE_F16, {i32(STFT_KERNEL), 1, i32(2 * STFT_BINS)}}};
  for (std::size_t l = 0; l < ENCODER_LAYERS; ++l) {
    const std::string prefix = "encoder." + std::to_string(l) + ".reparam_conv.";
    wanted.push_back({prefix + "weight", TYPE_F16, {i32(KERNEL), i32(ENCODER_IN[l]), i32(ENCODER_OUT[l])}});
    wanted.push_back({prefix + "bias", TYPE_F32, {i32(ENCODER_OUT[l])}});
  }
  wanted.push_back({"decoder.rnn.weight_ih", TYPE_F32, {i32(HIDDEN), i32(GATES)}});
  wanted.push_back({"decoder.rnn.bias_ih", TYPE_F32, {i32(GATES)}});
  wanted.push_back({"decoder.rnn.weight_hh", TYPE_F32, {i32(HIDDEN), i32(GATES)}});
  wanted.push_back({"decoder.rnn.bias_hh", TYPE_F32, {i32(GATES)}});
  wanted.push_back({"decoder.decoder.2.weight", TYPE_F16, {i32(HIDDEN)}});
  wanted.push_back({"decoder.decoder.2.bias", TYPE_F32, {}});

  std::vector<std::span<const std::byte>> data;
  std::size_t bytes = 0;
  for (auto& t : wanted) {
    auto d = take(*tensors, t.name, t.type, t.dims);
    if (!d) return std::unexpected(d.error());
    bytes += Arena::line(d->size());
    data.push_back(*d);
  }

  Arena arena(bytes);
  std::size_t next = 0;
  // Both lambdas advance the same index, so the calls below must follow the order of the wanted
  // list exactly; a swap would pair a layer with another tensor's bytes without any error.
  const auto half = [&] { return arena.put<Half>(data[next++]); };
  const auto single = [&] { return arena.put<float>(data[next++]); };
  SileroWeights w;
  w.stft = {STFT_KERNEL, 2 * STFT_BINS, half(), nullptr};
  for (std::size_t l = 0; l < ENCODER_LAYERS; ++l) {
    const Half* weights = half();
    w.encoder[l] = {ENCODER_IN[l] * KERNEL, ENCODER_OUT[l], weights, single()};
  }
  const float* ih = single();
  w.lstm_input = {HIDDEN, GATES, ih, single()};
  const float* hh = single();
  w.lstm_hidden = {HIDDEN, GATES, hh, single()};
  w.decoder = half();
  w.decoder_bias = *single();
  // Hands the block to the result; otherwise the Arena's destructor would free it and leave the
  // layer pointers dangling. Moving the result later keeps them valid, because the block itself
  // stays in place.
  w.memory.reset(arena.release());
  return w;
}

}  // namespace meeting_capture::silero
