// One HTTPS GET whose body is handed over piece by piece as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace meeting_capture {

// Client settings: the model download's trusted certificates (TrustedCertificates) and how long
// it waits. Only tests shorten the waits (model_download_options.hpp); the product waits a minute
// without data and half a minute to connect (the end-to-end build less without data).
struct HttpsClientOptions {
  std::filesystem::path ca_file;  // empty: the system's trust store
  // A transfer that receives nothing (no header line, no body byte) for this long fails with
  // "no data received for <n> s".
  std::chrono::seconds stall_limit{60};
  // Longest wait for the connection, TLS handshake included.
  std::chrono::seconds connect_timeout{30};
};

// Receives the final response of a GET.
class HttpsBodyReceiver {
 public:
  virtual ~HttpsBodyReceiver() = default;
  // The final response's headers are in and its status is not a failure. `length` is the body
  // length the response announces when the body is delimited by it. false stops the transfer.
  virtual bool on_response(std::optional<std::uint64_t> length) = 0;
  // The next piece of the body, never empty. false stops the transfer.
  virtual bool on_body(std::span<const std::uint8_t> bytes) = 0;
};

struct HttpsGetFailure {
  enum class Stage {
    Request,  // before the final response arrived (connection, TLS, redirects, status 400-599)
    Body,     // while the body streamed
    Stopped,  // the receiver asked to stop
  };
  Stage stage = Stage::Request;
  std::string message;
};

// Redirects are followed (at most 10), a status from 400 to 599 fails, the environment's proxy
// settings apply and nothing is decompressed; no header of our own is sent. A transfer may take
// as long as it needs while data keeps coming: only silence and connecting are limited.
class HttpsClient {
 public:
  explicit HttpsClient(HttpsClientOptions options = {});
  std::expected<void, HttpsGetFailure> get(const std::string& url, HttpsBodyReceiver& receiver) const;

 private:
  HttpsClientOptions options_;
};

}  // namespace meeting_capture
