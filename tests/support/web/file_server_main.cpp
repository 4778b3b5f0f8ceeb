// The download tests' file server, a process of its own on 127.0.0.1 (web/file_server.hpp starts
// it). Serves the files of --root under /files/<name>, with a length by default; query options:
//   ?length=none   no length: the body ends when the connection closes
//   ?chunked       chunked transfer encoding, no length
//   ?cut=N         announces the full length but sends only N bytes, then drops the connection
//   ?stall=N       announces the full length, sends N bytes, then nothing more until the client leaves
//   ?trickle=N,S   sends the body in pieces of N bytes, one every S seconds
// Other paths:
//   /silent                     takes the request and answers nothing until the client leaves
//   /status/<code>              answers with that status
//   /redirect/<n>/<path...>     n redirects in a row, then /<path...>
// Writes its port to --port-file once it listens, appends each request's path to --log, and
// exits when its parent process goes away. With --proxy-port-file it also runs a plain HTTP proxy
// that only tunnels (CONNECT) and logs "CONNECT <host:port>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/https_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Framing;
using test_support::Request;
using test_support::Response;

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {}
  // Each line is on disk before the request is answered.
  void add(const std::string& line) {
    if (path_.empty()) return;
    std::lock_guard lock(mutex_);
    std::ofstream(path_, std::ios::app) << line << '\n';
  }

 private:
  std::string path_;
  std::mutex mutex_;
};

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::map<std::string, std::string> query_options(const std::string& query) {
  std::map<std::string, std::string> options;
  for (std::size_t at = 0; at < query.size();) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, amp - at);
    const std::size_t eq = pair.find('=');
    options[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = amp + 1;
  }
  return options;
}

Response answer(const fs::path& root, const Request& req) {
  const auto parts = path_parts(req.path);
  if (parts == std::vector<std::string>{"silent"}) {
    Response silent;
    silent.silent = true;
    return silent;
  }
  if (parts.size() == 2 && parts[0] == "status") return {std::stoi(parts[1]), "text/plain", "status page\n"};
  if (parts.size() >= 2 && parts[0] == "redirect") {
    const int left = std::stoi(parts[1]);
    std::string rest;
    for (std::size_t i = 2; i < parts.size(); ++i) rest += (rest.empty() ? "" : "/") + parts[i];
    std::string target = left > 1 ? "/redirect/" + std::to_string(left - 1) + "/" + rest : "/" + rest;
    if (!req.query.empty()) target += "?" + req.query;
    // With a body, as real servers send: it must not be taken for the file.
    return {302, "text/plain", "Found. Redirecting to " + target + "\n", "Location: " + target + "\r\n"};
  }
  if (parts.size() == 2 && parts[0] == "files" && fs::is_regular_file(root / parts[1])) {
    Response file(200, "application/octet-stream");
    file.file = root / parts[1];
    const auto options = query_options(req.query);
    if (options.contains("chunked")) file.framing = Framing::Chunked;
    else if (auto length = options.find("length"); length != options.end() && length->second == "none")
      file.framing = Framing::UntilClose;
    else if (auto cut = options.find("cut"); cut != options.end()) file.cut_after = std::stoull(cut->second);
    else if (auto stall = options.find("stall"); stall != options.end()) file.stall_after = std::stoull(stall->second);
    else if (auto trickle = options.find("trickle"); trickle != options.end()) {
      const std::size_t comma = trickle->second.find(',');
      file.trickle = Response::Trickle{
          .bytes = std::stoull(trickle->second.substr(0, comma)),
          .pause = std::chrono::milliseconds(std::llround(std::stod(trickle->second.substr(comma + 1)) * 1000)),
      };
    }
    return file;
  }
  return {404, "text/plain", "not found\n"};
}

// Tunnels one CONNECT request to its target; refuses every other method.
void tunnel(int client, RequestLog& log) {
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && ::read(client, &c, 1) == 1) head += c;
  const std::string line = head.substr(0, head.find("\r\n"));
  const std::size_t space = line.find(' ');
  const std::string target = space == std::string::npos ? ""
                                                        : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  const std::size_t colon = target.rfind(':');
  if (line.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) {
    const std::string_view refused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(client, refused.data(), refused.size());
    return;
  }
  log.add("CONNECT " + target);
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
  if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &addr.sin_addr) != 1 ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    return;
  }
  const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)!::write(client, established.data(), established.size());
  pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[1 << 16];
  for (bool open = true; open && ::poll(ends, 2, -1) > 0;) {
    for (int i = 0; i < 2 && open; ++i) {
      if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
      open = n > 0 && ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
    }
  }
  ::close(upstream);
}

// A plain TCP listener on a free port of 127.0.0.1 whose connections are tunnelled.
int start_proxy(RequestLog& log) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    return -1;
  std::thread([fd, &log] {
    for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::thread([client, &log] {
        tunnel(client, log);
        ::close(client);
      }).detach();
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// Written whole under a temporary name first: a reader never sees a part of it.
void write_port(const std::string& path, int port) {
  std::ofstream(path + ".tmp") << port;
  fs::rename(path + ".tmp", path);
}

std::string option(int argc, char** argv, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(prefix)) return argv[i] + prefix.size();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = option(argc, argv, "root");
  const std::string port_file = option(argc, argv, "port-file");
  if (root.empty() || port_file.empty()) {
    std::fprintf(stderr,
                 "usage: %s --root=DIR --cert=PEM --key=PEM --port-file=FILE [--log=FILE] "
                 "[--proxy-port-file=FILE]\n",
                 argv[0]);
    return 2;
  }
  RequestLog log(option(argc, argv, "log"));
  test_support::HttpsServer server(option(argc, argv, "cert"), option(argc, argv, "key"), [&](const Request& req) {
    log.add(req.query.empty() ? req.path : req.path + "?" + req.query);
    return answer(root, req);
  });
  const auto port = server.listen_any();
  if (!port) {
    std::fprintf(stderr, "file server: %s\n", port.error().c_str());
    return 1;
  }
  if (const std::string proxy_file = option(argc, argv, "proxy-port-file"); !proxy_file.empty()) {
    const int proxy_port = start_proxy(log);
    if (proxy_port < 0) {
      std::fprintf(stderr, "file server: the proxy cannot listen\n");
      return 1;
    }
    write_port(proxy_file, proxy_port);
  }
  write_port(port_file, *port);
  // Ends with the test that started it.
  const pid_t parent = ::getppid();
  while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::_Exit(0);
}
