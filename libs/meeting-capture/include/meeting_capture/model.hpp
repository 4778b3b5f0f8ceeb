// The speech model on disk: fetched once over HTTPS, checked against its SHA-256, then kept.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "meeting_capture/types.hpp"

namespace meeting_capture {

// Describes one downloadable model file; every text is fixed at build time.
struct ModelSpec {
  std::string_view name;                   // not read by the download itself
  std::string_view url;                    // HTTPS address of the file
  std::string_view file_name;              // name inside the models folder
  std::optional<std::string_view> digest;  // SHA-256 as 64 lowercase hex digits; none: unchecked
};

inline constexpr ModelSpec MODEL{
    .name = "large-v3-turbo-q5_0",
    .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
    .file_name = "ggml-large-v3-turbo-q5_0.bin",
    .digest = "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
};

// Notice passed to the progress callback while the model is made available.
struct DownloadProgress {
  // The GET succeeded; `total` is the length the response announced, if any.
  struct Started {
    std::optional<std::uint64_t> total;
    bool operator==(const Started&) const = default;
  };
  struct Progress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Progress&) const = default;
  };
  // The body is complete and the digest is about to be compared.
  struct Verifying {
    bool operator==(const Verifying&) const = default;
  };
  // The verified file has its final name; `digest` is its SHA-256 in lowercase hex.
  struct Finished {
    std::string digest;
    bool operator==(const Finished&) const = default;
  };
  // The model file was there already; nothing was fetched.
  struct AlreadyPresent {
    bool operator==(const AlreadyPresent&) const = default;
  };

  std::variant<Started, Progress, Verifying, Finished, AlreadyPresent> kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  bool operator==(const DownloadProgress&) const = default;
};

// Called on the downloading thread, one notice at a time.
using DownloadProgressCallback = std::function<void(DownloadProgress)>;

// The certificate authorities a download trusts.
struct TrustedCertificates {
  // A PEM file of authorities trusted instead of the system's (a test server's, made for
  // 127.0.0.1); empty: the system's trust store.
  std::filesystem::path ca_file;
};

// Makes sure `models_dir / spec.file_name` exists and returns that path. A file (or anything else)
// already at that path is used as it is. Otherwise the file is fetched with one GET into a
// ".part" file beside it, hashed while it streams, compared with `spec.digest` and only then
// renamed into place. Blocks for the whole transfer; no retry, no resume. A server that sends
// nothing for a minute (or a connection that takes half a minute) fails it: "GET … failed: " or
// "read failed: " followed by "no data received for 60 s" (or the client's connect error).
// Two calls must not download into the same folder at once.
std::expected<std::filesystem::path, CaptureError> ensure_model_downloaded(const ModelSpec& spec,
                                                                           const std::filesystem::path& models_dir,
                                                                           const DownloadProgressCallback& on_progress,
                                                                           const TrustedCertificates& trusted = {});

}  // namespace meeting_capture
