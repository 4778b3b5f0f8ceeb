#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for the end-to-end tests: one thread per connection,
// one request per connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // without "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::uint16_t port = 0;  // the port it came in on
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::string extra_headers;  // whole "Name: value\r\n" lines
};

class HttpsServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  HttpsServer(std::string cert_pem, std::string key_pem, Handler handler);
  ~HttpsServer();
  // Listens on 127.0.0.1:port; false with a message on failure.
  bool listen(std::uint16_t port, std::string* error);
  void stop();

 private:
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

}  // namespace e2e
