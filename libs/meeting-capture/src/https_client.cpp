#include "https_client.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace meeting_capture {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// State of one transfer, shared with curl's callbacks.
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;
  Transfer(CURL* handle, HttpsBodyReceiver& receiver, std::chrono::seconds stall_limit)
      : handle_(handle), receiver_(receiver), stall_limit_(stall_limit) {}

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
  }
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->write(reinterpret_cast<const std::uint8_t*>(data), size * count);
  }
  // Called about once a second even while nothing arrives: the place to notice silence.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->check_silence();
  }

  // Called once perform has returned.
  std::expected<void, HttpsGetFailure> finish(CURLcode code, const char* error_buffer) {
    // A complete response without body whose end of headers did not look final to us.
    if (code == CURLE_OK && !responded_) respond();
    if (exception_) std::rethrow_exception(exception_);
    if (!status_error_.empty()) return fail(HttpsGetFailure::Stage::Request, status_error_);
    if (stopped_) return fail(HttpsGetFailure::Stage::Stopped, {});
    if (stalled_) {
      return fail(responded_ ? HttpsGetFailure::Stage::Body : HttpsGetFailure::Stage::Request,
                  "no data received for " + std::to_string(stall_limit_.count()) + " s");
    }
    if (code != CURLE_OK) {
      std::string message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
      return fail(responded_ ? HttpsGetFailure::Stage::Body : HttpsGetFailure::Stage::Request, std::move(message));
    }
    return {};
  }

 private:
  static std::unexpected<HttpsGetFailure> fail(HttpsGetFailure::Stage stage, std::string message) {
    return std::unexpected(HttpsGetFailure{stage, std::move(message)});
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Header lines of every response come through here, those of redirects and interim responses
  // included; the empty line that ends the final response's headers starts the body.
  size_t header(std::string_view line) {
    last_data_ = Clock::now();
    if (responded_) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
      location_seen_ = false;
    } else if (starts_with_nocase(line, "location:")) {
      location_seen_ = true;
    } else if (line == "\r\n" || line == "\n") {
      const long code = status();
      const bool interim = code / 100 == 1;
      const bool followed = code / 100 == 3 && location_seen_;
      if (!interim && !followed && !respond()) return 0;
    }
    return line.size();
  }

  size_t write(const std::uint8_t* data, size_t size) {
    last_data_ = Clock::now();
    if (!responded_ && !respond()) return 0;
    if (size == 0) return 0;
    if (!guarded([&] { return receiver_.on_body({data, size}); })) {
      stopped_ = true;
      return 0;
    }
    last_data_ = Clock::now();  // time spent writing it away is no silence of the server's
    return size;
  }

  int check_silence() {
    if (Clock::now() - last_data_ < stall_limit_) return 0;
    stalled_ = true;
    return 1;  // ends the transfer
  }

  bool respond() {
    responded_ = true;
    const long code = status();
    if (code >= 400 && code <= 599) {
      status_error_ = "http status: " + std::to_string(code);
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (!guarded([&] { return receiver_.on_response(announced); })) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Exceptions must not unwind through curl's C frames: carry them out of perform instead.
  template <class F>
  bool guarded(F&& f) {
    try {
      return f();
    } catch (...) {
      exception_ = std::current_exception();
      return false;
    }
  }

  CURL* handle_;
  HttpsBodyReceiver& receiver_;
  std::chrono::seconds stall_limit_;
  Clock::time_point last_data_ = Clock::now();  // the transfer's start, then the last data
  bool stalled_ = false;
  bool responded_ = false;
  bool location_seen_ = false;
  bool stopped_ = false;
  std::string status_error_;
  std::exception_ptr exception_;
};

}  // namespace

HttpsClient::HttpsClient(HttpsClientOptions options) : options_(std::move(options)) {}

std::expected<void, HttpsGetFailure> HttpsClient::get(const std::string& url, HttpsBodyReceiver& receiver) const {
  init_curl_once();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpsGetFailure{HttpsGetFailure::Stage::Request, "could not start a transfer"});
  CURL* h = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer(h, receiver, options_.stall_limit);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // The download runs on a worker thread: no signal handlers, no process-wide SIGPIPE changes.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A proxy tunnel's own "200 Connection established" must not pass for the response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // A server that stops sending must not hold the download (and the capture start) for ever.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());

  const CURLcode code = curl_easy_perform(h);
  return transfer.finish(code, error_buffer);
}

}  // namespace meeting_capture
