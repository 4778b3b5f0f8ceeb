// Incremental SHA-256 over a byte stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace meeting_capture {

class Sha256 {
 public:
  static constexpr std::size_t DIGEST_SIZE = 32;
  using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // Ends the computation; the object must not be used afterwards.
  Digest finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Each byte as two lowercase hex digits, in order.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace meeting_capture
