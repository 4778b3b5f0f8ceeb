/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes bytes as lowercase hex. The
 * constructor readies the context, update feeds it block by block, and finish closes the
 * calculation, so no update may follow.
 */
#include "sha256.hpp"

#include <new>

#include <openssl/evp.h>

namespace meeting_capture {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

// EVP only fails here when it cannot allocate; treat that like any other allocation failure.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, and skipping it leaves the digest unchanged.
  if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  return digest;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: 0xA7 gives a7.
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 0x0F];
  }
  return hex;
}

}  // namespace meeting_capture
