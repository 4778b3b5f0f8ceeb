// A real HTTPS file server on 127.0.0.1 for download tests (web/file_server_main.cpp, a process of
// its own), with a certificate authority made on the fly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "files/temp_dir.hpp"

namespace meeting_capture::testing {

using test::TempDir;

// Serves the files of `root()` under /files/<name> (see web/file_server_main.cpp for the other
// paths and options). Starting makes a CA and a server certificate for 127.0.0.1 with
// openssl; clients trust it through `ca_file()`.
class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Empty on success, else what went wrong.
  std::string start();

  std::string url(std::string_view path) const;
  const std::filesystem::path& root() const { return root_; }
  // A plain HTTP proxy beside the server that tunnels CONNECT requests (logged as "CONNECT <host:port>").
  std::string proxy_url() const;
  std::filesystem::path ca_file() const { return work_.path() / "ca.pem"; }
  // Request paths served so far, oldest first.
  std::vector<std::string> requests() const;
  void clear_requests() const;

 private:
  TempDir work_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
};

// Writes `size` bytes of a fixed, non-repeating-looking pattern.
void write_pattern_file(const std::filesystem::path& path, std::uint64_t size);

}  // namespace meeting_capture::testing
