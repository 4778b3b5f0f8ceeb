/*
 * Answers HTTP/1.1 requests over TLS on the loopback address. open binds a socket and starts
 * accept_loop on its own thread, which hands each client to serve on another; serve reads a single
 * request, runs the handler on that thread and passes the Response to send_response. A false from
 * the sending functions travels back to serve and decides whether the connection is broken off or
 * ends with a TLS close. The polling loops watch stopping_, lock_ guards the thread list, and stop
 * joins the threads before it frees what they use.
 */
#include "web/https_server.hpp"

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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace test_support {
namespace {

constexpr std::size_t kBlock = 1 << 20;  // bytes of a file read and sent at once

// Codes without an entry still get a valid status line: 503 goes out as "503 Status".
std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool send_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so the cap at kBlock keeps the cast in range for a body of
    // whatever size.
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), kBlock)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns once the client has closed the connection (or the server stops): whatever it sends
// meanwhile is read and dropped.
void wait_for_client_to_leave(int fd, const std::atomic<bool>& stopping) {
  char buffer[4096];
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit brings the loop back to check stopping even when the client sends nothing.
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    // This reads the raw socket past the TLS layer, so the session is unusable afterwards; both
    // callers return false to have the connection dropped.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

// Sends the file's content as the response's body; false when the connection is to be dropped
// without a TLS close.
bool send_file_body(SSL* ssl, const Response& res, std::uint64_t size, const std::atomic<bool>& stopping) {
  std::ifstream in(*res.file, std::ios::binary);
  std::uint64_t left = size;
  // Both limits only shorten what is sent, while the Content-Length already announced stays the
  // full size. With a size of 3000000 and cut_after 1500000, the loop sends pieces of 1048576 and
  // 451424 bytes and the client is left waiting for the rest.
  if (res.cut_after) left = std::min(*res.cut_after, left);
  if (res.stall_after) left = std::min(*res.stall_after, left);
  const std::size_t piece_size = res.trickle ? res.trickle->bytes : kBlock;
  std::string block(piece_size, '\0');
  while (left > 0 && in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece_size, left)))) {
    const auto n = static_cast<std::size_t>(in.gcount());
    const std::string_view piece(block.data(), n);
    if (res.framing == Framing::Chunked) {
      char head[32];
      // A chunk starts with its length in hexadecimal: a full block of 1048576 bytes gets the line
      // "100000".
      std::snprintf(head, sizeof head, "%zx\r\n", n);
      if (!send_all(ssl, head) || !send_all(ssl, piece) || !send_all(ssl, "\r\n")) return false;
    } else if (!send_all(ssl, piece)) {
      return false;
    }
    left -= n;
    // The pause falls between pieces only; there is none after the last one.
    if (res.trickle && left > 0) std::this_thread::sleep_for(res.trickle->pause);
  }
  if (res.stall_after) {
    wait_for_client_to_leave(SSL_get_fd(ssl), stopping);
    return false;
  }
  // The zero-length chunk marks the end of a chunked body; without it the client would take the
  // transfer as incomplete.
  if (res.framing == Framing::Chunked && !send_all(ssl, "0\r\n\r\n")) return false;
  // A response with cut_after is broken off even if the limit was not below the file's size.
  return !res.cut_after;
}

// The response; false when the connection is to be dropped without a TLS close.
bool send_response(SSL* ssl, const Response& res, const std::atomic<bool>& stopping) {
  if (res.silent) {
    wait_for_client_to_leave(SSL_get_fd(ssl), stopping);
    return false;
  }
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) +
                     "\r\nContent-Type: " + res.content_type;
  std::uint64_t size = res.body.size();
  if (res.file) {
    std::error_code ec;
    size = std::filesystem::file_size(*res.file, ec);
    if (ec) size = 0;
  }
  // An in-memory body is always sent with its length; framing, like the cut, stall and trickle
  // settings, takes effect only with a file.
  switch (res.file ? res.framing : Framing::Length) {
    case Framing::Length: head += "\r\nContent-Length: " + std::to_string(size); break;
    case Framing::Chunked: head += "\r\nTransfer-Encoding: chunked"; break;
    case Framing::UntilClose: break;
  }
  // The last "\r\n" is the blank line that ends the header, so extra_headers must be empty or end
  // in "\r\n" itself.
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n" + res.extra_headers + "\r\n";
  if (!res.file) return send_all(ssl, head + res.body);
  return send_all(ssl, head) && send_file_body(ssl, res, size, stopping);
}

}  // namespace

// Both PEM arguments are file names. They are first read in open, so a bad path shows up as a
// failed listen, not here.
HttpsServer::HttpsServer(std::string cert_pem, std::string key_pem, Handler handler)
    : cert_(std::move(cert_pem)), key_(std::move(key_pem)), handler_(std::move(handler)) {}

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::listen(std::uint16_t port, std::string* error) {
  auto opened = open(port);
  if (!opened && error) *error = opened.error();
  return opened.has_value();
}

std::expected<std::uint16_t, std::string> HttpsServer::listen_any() { return open(0); }

std::expected<std::uint16_t, std::string> HttpsServer::open(std::uint16_t port) {
  signal(SIGPIPE, SIG_IGN);  // a page that goes away mid-answer must not end the test
  // The context is made once and shared by all ports; a failed load leaves ssl_ctx_ null, so a
  // later call tries again.
  if (!ssl_ctx_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      return std::unexpected("cannot load the test certificate " + cert_);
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
  socklen_t length = sizeof addr;
  // getsockname overwrites addr with the address really bound, which is how a request for port 0
  // learns the port the system picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // The message is built before close, which may change errno.
    std::string message = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return std::unexpected(std::move(message));
  }
  const std::uint16_t bound = ntohs(addr.sin_port);
  std::lock_guard guard(lock_);
  listen_fds_.push_back(fd);
  threads_.emplace_back([this, fd, bound] { accept_loop(fd, bound); });
  return bound;
}

// The exchange makes a second call, such as the destructor's after an explicit stop, return at
// once. Handlers still running are waited for, so whatever blocks them must be released first, and
// a handler must not call this itself, as its thread would join itself.
void HttpsServer::stop() {
  if (stopping_.exchange(true)) return;
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    // The list is swapped out so that the joins run without lock_, which accept_loop may need
    // before it can finish.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  // Sockets and context go only after the joins, because accept_loop polls the former and serve
  // creates its sessions from the latter.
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
    // The second check is made under lock_: stop sets the flag before it takes the list, so a
    // connection thread is either in the list that gets joined or not started at all.
    if (stopping_) {
      close(client);
      break;
    }
    threads_.emplace_back([this, client, port] { serve(client, port); });
  }
}

void HttpsServer::serve(int fd, std::uint16_t port) {
  // Each blocking receive gives up after 5 seconds, so an idle client cannot hold its thread, and
  // with it stop, forever.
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
        // The body starts 4 bytes after header_end, past the blank line. With header_end 120 and a
        // content length of 30, need is 154. Lowering the case keeps offsets, so cl, found in
        // lower, also fits head; 15 is the length of "content-length:".
        need = header_end + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15)));
      }
      if (data.size() >= need) break;
    }
    // If reading ended before the blank line arrived, there is no request and the handler is not
    // called.
    if (header_end != std::string::npos) {
      Request req;
      req.port = port;
      auto line_end = data.find("\r\n");
      std::string line = data.substr(0, line_end);
      auto sp1 = line.find(' ');
      auto sp2 = line.find(' ', sp1 + 1);
      req.method = line.substr(0, sp1);
      // "GET /poll?page=ab HTTP/1.1" gives the target "/poll?page=ab", then the path "/poll" and
      // the query "page=ab". Nothing is percent-decoded.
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
          // A repeated header keeps its last value, and a blank one is stored as an empty string.
          req.headers[name] = value == std::string::npos ? std::string() : field.substr(value);
        }
        at = next + 2;
      }
      if (!send_response(ssl, handler_(req), stopping_)) {
        ::shutdown(fd, SHUT_RDWR);  // cut short: no TLS close, so the client sees a broken transfer
        SSL_free(ssl);
        close(fd);
        return;
      }
    }
    // The TLS close tells the client that the body is complete, which is the only end mark an
    // UntilClose body has.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace test_support
