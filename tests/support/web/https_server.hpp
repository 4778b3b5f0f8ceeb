#pragma once
// The tests' HTTPS/1.1 server on 127.0.0.1: one thread per connection, one request per
// connection. The test web application answers through it, and so does the file server of the
// download tests, whose bodies stream from files.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct Request {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // without "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::uint16_t port = 0;  // the port it came in on
};

// How the end of a body streamed from a file is told.
enum class Framing {
  Length,      // a Content-Length header
  Chunked,     // chunked transfer encoding, no length
  UntilClose,  // no length: the body ends with the connection (closed cleanly, TLS included)
};

struct Response {
  Response(int status_code = 200, std::string type = "text/html; charset=utf-8", std::string text = {},
           std::string headers = {})
      : status(status_code), content_type(std::move(type)), body(std::move(text)), extra_headers(std::move(headers)) {}

  int status;
  std::string content_type;
  std::string body;
  std::string extra_headers;  // whole "Name: value\r\n" lines

  // Instead of `body`: this file's content, read as it is sent.
  std::optional<std::filesystem::path> file;
  Framing framing = Framing::Length;
  // With a length: only this many bytes of the body are sent, then the connection is dropped
  // without a TLS close (a transfer cut short).
  std::optional<std::uint64_t> cut_after;
  // With a length: only this many bytes of the body are sent, then nothing more until the client
  // leaves (a server that stops sending mid-transfer).
  std::optional<std::uint64_t> stall_after;
  // The body in pieces of `bytes`, each after the one before by `pause` (a slow server that
  // never stops sending).
  struct Trickle {
    std::size_t bytes = 0;
    std::chrono::milliseconds pause{0};
  };
  std::optional<Trickle> trickle;
  // Nothing at all is sent, not even the status line, until the client leaves (a server that
  // takes the request and never answers).
  bool silent = false;
};

class HttpsServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // The certificate file may hold a chain; the key is the certificate's PEM key.
  HttpsServer(std::string cert_pem, std::string key_pem, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port the system picks, as listen_any does); false with
  // a message on failure.
  bool listen(std::uint16_t port, std::string* error);
  // Listens on a free port of 127.0.0.1; the port, or what went wrong.
  std::expected<std::uint16_t, std::string> listen_any();
  void stop();

 private:
  std::expected<std::uint16_t, std::string> open(std::uint16_t port);
  void accept_loop(int fd, std::uint16_t port);
  void serve(int fd, std::uint16_t port);

  std::string cert_, key_;
  Handler handler_;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<int> listen_fds_;
  std::vector<std::thread> threads_;
};

}  // namespace test_support
