#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace e2e {
namespace {

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

HttpsServer::HttpsServer(std::string cert_pem, std::string key_pem, Handler handler)
    : cert_(std::move(cert_pem)), key_(std::move(key_pem)), handler_(std::move(handler)) {}

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::listen(std::uint16_t port, std::string* error) {
  signal(SIGPIPE, SIG_IGN);  // a page that goes away mid-answer must not end the test
  if (!ssl_ctx_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
      *error = "cannot load the test certificate " + cert_;
      SSL_CTX_free(ctx);
      return false;
    }
    ssl_ctx_ = ctx;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::lock_guard guard(lock_);
  listen_fds_.push_back(fd);
  threads_.emplace_back([this, fd, port] { accept_loop(fd, port); });
  return true;
}

void HttpsServer::stop() {
  if (stopping_.exchange(true)) return;
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : listen_fds_) close(fd);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  ssl_ctx_ = nullptr;
}

void HttpsServer::accept_loop(int fd, std::uint16_t port) {
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard guard(lock_);
    if (stopping_) {
      close(client);
      break;
    }
    threads_.emplace_back([this, client, port] { serve(client, port); });
  }
}

void HttpsServer::serve(int fd, std::uint16_t port) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string data;
    char buf[16384];
    std::size_t header_end = std::string::npos;
    std::size_t need = 0;
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end == std::string::npos) continue;
        std::string head = data.substr(0, header_end);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        auto cl = lower.find("content-length:");
        need = header_end + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15)));
      }
      if (data.size() >= need) break;
    }
    if (header_end != std::string::npos) {
      Request req;
      req.port = port;
      auto line_end = data.find("\r\n");
      std::string line = data.substr(0, line_end);
      auto sp1 = line.find(' ');
      auto sp2 = line.find(' ', sp1 + 1);
      req.method = line.substr(0, sp1);
      std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      auto q = target.find('?');
      req.path = target.substr(0, q);
      if (q != std::string::npos) req.query = target.substr(q + 1);
      req.body = data.substr(header_end + 4);
      // Header lines after the request line: names in lower case, values without leading blanks.
      for (std::size_t at = line_end + 2; at < header_end;) {
        auto next = data.find("\r\n", at);
        if (next == std::string::npos || next > header_end) next = header_end;
        std::string field = data.substr(at, next - at);
        auto colon = field.find(':');
        if (colon != std::string::npos) {
          std::string name = field.substr(0, colon);
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
          auto value = field.find_first_not_of(' ', colon + 1);
          req.headers[name] = value == std::string::npos ? std::string() : field.substr(value);
        }
        at = next + 2;
      }
      Response res = handler_(req);
      std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) +
                        "\r\nContent-Type: " + res.content_type + "\r\nContent-Length: " +
                        std::to_string(res.body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n" + res.extra_headers + "\r\n" + res.body;
      SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace e2e
