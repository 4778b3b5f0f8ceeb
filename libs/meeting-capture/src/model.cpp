#include "meeting_capture/model.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model_download_options.hpp"
#include "quoted_path.hpp"
#include "sha256.hpp"

namespace fs = std::filesystem;

namespace meeting_capture {
namespace {

constexpr std::size_t READ_BUFFER_SIZE = 65536;
// Progress notices: about 200 per download, never more than one per read buffer.
constexpr std::uint64_t REPORTS_PER_DOWNLOAD = 200;
constexpr std::uint64_t MIN_REPORT_STEP = READ_BUFFER_SIZE;
constexpr std::uint64_t REPORT_STEP_WITHOUT_LENGTH = 250000;

std::unexpected<CaptureError> download_failed(std::string message) {
  return std::unexpected(CaptureError{CaptureError::ModelDownload{std::move(message)}});
}

std::string system_error_text(int error) { return std::system_category().message(error); }

// The temporary file, written through a plain descriptor so every write error is seen.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates the file or truncates an existing one. The error is the system error text.
  std::expected<void, std::string> open(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(system_error_text(errno));
    return {};
  }

  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
      }
      if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Flushes to the disk before the file may take the model's name: a crash right after the
  // rename must not leave a short model file, which would never be checked again.
  std::expected<void, std::string> sync_and_close() {
    const int fd = std::exchange(fd_, -1);
    if (::fdatasync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error_text(error));
    }
    // A failed close may report a write the kernel could not complete.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

// Takes the response apart into the steps of the transfer: the start notice and the temporary
// file once the response is in, then read-buffer by read-buffer writing, hashing and reporting.
class ModelBodyWriter : public HttpsBodyReceiver {
 public:
  ModelBodyWriter(fs::path part, const DownloadProgressCallback& on_progress)
      : part_(std::move(part)), on_progress_(on_progress) {}

  bool on_response(std::optional<std::uint64_t> length) override {
    total_ = length;
    on_progress_(DownloadProgress{DownloadProgress::Started{total_}});
    if (auto opened = file_.open(part_); !opened) {
      error_ = "could not create " + quoted_path(part_) + ": " + opened.error();
      return false;
    }
    step_ = total_ ? std::max(*total_ / REPORTS_PER_DOWNLOAD, MIN_REPORT_STEP) : REPORT_STEP_WITHOUT_LENGTH;
    buffer_.resize(READ_BUFFER_SIZE);
    return true;
  }

  // Pieces arrive in whatever sizes the connection gives; they are gathered into full read
  // buffers so the work (and the notice cadence) is the same for any network.
  bool on_body(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), buffer_.size() - filled_);
      std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += n;
      bytes = bytes.subspan(n);
      if (filled_ == buffer_.size() && !consume()) return false;
    }
    return true;
  }

  // Hands on the bytes still gathered (the last, short read).
  bool flush() { return filled_ == 0 || consume(); }

  // After the body: the final notice, the closed file, the verifying notice and the digest.
  std::expected<std::string, CaptureError> complete() {
    on_progress_(DownloadProgress{DownloadProgress::Progress{downloaded_, total_}});
    if (auto closed = file_.sync_and_close(); !closed) return download_failed("write failed: " + closed.error());
    on_progress_(DownloadProgress{DownloadProgress::Verifying{}});
    const Sha256::Digest digest = sha256_.finish();
    return to_hex(digest);
  }

  const std::string& error() const { return error_; }

 private:
  bool consume() {
    const std::span<const std::uint8_t> chunk(buffer_.data(), filled_);
    filled_ = 0;
    if (auto written = file_.write_all(chunk); !written) {
      error_ = "write failed: " + written.error();
      return false;
    }
    sha256_.update(chunk);
    downloaded_ += chunk.size();
    if (downloaded_ - last_reported_ >= step_) {
      on_progress_(DownloadProgress{DownloadProgress::Progress{downloaded_, total_}});
      last_reported_ = downloaded_;
    }
    return true;
  }

  fs::path part_;
  const DownloadProgressCallback& on_progress_;
  std::optional<std::uint64_t> total_;
  PartFile file_;
  Sha256 sha256_;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_reported_ = 0;
  std::uint64_t step_ = REPORT_STEP_WITHOUT_LENGTH;
  std::string error_;
};

}  // namespace

std::expected<fs::path, CaptureError> ensure_model_downloaded(const ModelSpec& spec, const fs::path& models_dir,
                                                              const DownloadProgressCallback& on_progress,
                                                              const TrustedCertificates& trusted) {
  HttpsClientOptions options{.ca_file = trusted.ca_file};
#ifdef QUILLORA_E2E_DOWNLOAD_STALL_SECONDS
  // End-to-end build only: its test of a stalled download need not wait the product's minute.
  options.stall_limit = std::chrono::seconds(QUILLORA_E2E_DOWNLOAD_STALL_SECONDS);
#endif
  return ensure_model_downloaded(spec, models_dir, on_progress, options);
}

std::expected<fs::path, CaptureError> ensure_model_downloaded(const ModelSpec& spec, const fs::path& models_dir,
                                                              const DownloadProgressCallback& on_progress,
                                                              const HttpsClientOptions& client_options) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return download_failed("could not create " + quoted_path(models_dir) + ": " + ec.message());

  // Whatever is there is used unexamined: only a verified download ever takes this name.
  const fs::path target = models_dir / spec.file_name;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    on_progress(DownloadProgress{DownloadProgress::AlreadyPresent{}});
    return target;
  }

  fs::path part = target;
  part.replace_extension("part");
  ModelBodyWriter writer(part, on_progress);
  const std::string url(spec.url);
  if (auto got = HttpsClient(client_options).get(url, writer); !got) {
    const HttpsGetFailure& failure = got.error();
    switch (failure.stage) {
      case HttpsGetFailure::Stage::Request: return download_failed("GET " + url + " failed: " + failure.message);
      case HttpsGetFailure::Stage::Body:
        // What arrived before the failure is still written, as it would have been read.
        if (!writer.flush()) return download_failed(writer.error());
        return download_failed("read failed: " + failure.message);
      case HttpsGetFailure::Stage::Stopped: return download_failed(writer.error());
    }
  }
  if (!writer.flush()) return download_failed(writer.error());
  auto hex = writer.complete();
  if (!hex) return std::unexpected(hex.error());

  if (spec.digest && *spec.digest != *hex) {
    ::unlink(part.c_str());
    return std::unexpected(CaptureError{CaptureError::ChecksumMismatch{std::string(*spec.digest), *hex}});
  }
  if (::rename(part.c_str(), target.c_str()) != 0)
    return download_failed("could not finalize " + quoted_path(target) + ": " + system_error_text(errno));
  on_progress(DownloadProgress{DownloadProgress::Finished{*hex}});
  return target;
}

}  // namespace meeting_capture
