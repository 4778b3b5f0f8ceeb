/*
 * Runs the HTTPS test server as a child process and gives tests its addresses and its request log.
 * start makes the certificates, spawns the program and polls for the port file; url and proxy_url
 * are of use only once it has returned an empty string. Parent and child exchange data through
 * files in the temporary directory, among them the log that requests reads back. The destructor
 * stops the child and reaps it.
 */
#include "web/file_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace meeting_capture::testing {
namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

std::string shell_quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A CA certificate and a server certificate for IP 127.0.0.1 signed by it.
std::string make_certificates(const fs::path& dir) {
  const auto q = [&](const char* name) { return shell_quote(dir / name); };
  {
    // The enclosing scope closes the stream, so the extensions are written out before openssl
    // reads them.
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  const std::string quiet = " >/dev/null 2>&1";
  // With -nodes the keys are stored unencrypted, so openssl does not stop to ask for a passphrase.
  const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  if (run("openssl req -x509" + curve + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
          " -days 2 -subj '/CN=Quillora Test CA'" + quiet) != 0)
    return "openssl could not make the CA";
  // Without -x509 this makes a signing request, which the CA then signs in the next step.
  if (run("openssl req" + curve + " -keyout " + q("server.key") + " -out " + q("server.csr") +
          " -subj '/CN=127.0.0.1'" + quiet) != 0)
    return "openssl could not make the server key";
  if (run("openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
          " -CAcreateserial -days 2 -extfile " + q("server.ext") + " -out " + q("server.pem") + quiet) != 0)
    return "openssl could not sign the server certificate";
  return {};
}

}  // namespace

// work_ is declared before root_, so it is already constructed when root_ is derived from its
// path.
HttpsTestServer::HttpsTestServer() : root_(work_.path() / "root") { fs::create_directories(root_); }

HttpsTestServer::~HttpsTestServer() {
  // pid_ is -1 before a spawn and after start has reaped the child, so no signal goes to a process
  // that is not ours.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string HttpsTestServer::start() {
  if (auto error = make_certificates(work_.path()); !error.empty()) return error;
  const fs::path port_file = work_.path() / "port";
  const fs::path proxy_port_file = work_.path() / "proxy-port";
  const std::string args[] = {
      QUILLORA_FILE_SERVER,
      "--root=" + root_.string(),
      "--cert=" + (work_.path() / "server.pem").string(),
      "--key=" + (work_.path() / "server.key").string(),
      "--port-file=" + port_file.string(),
      "--log=" + (work_.path() / "requests.log").string(),
      "--proxy-port-file=" + proxy_port_file.string(),
  };
  std::vector<char*> argv;
  // The pointers lead into args, which has to outlive the spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return "could not start the test server";
  }
  // The server writes its ports once it listens, the proxy's first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Reading fails while the file is missing, and the server renames it into place complete, so a
    // number read here is whole.
    if (std::ifstream in(port_file); in >> port_) {
      std::ifstream(proxy_port_file) >> proxy_port_;
      return {};
    }
    int status = 0;
    // This call also reaps a child that has ended, so pid_ is reset to keep the destructor from
    // signalling a stale id.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "the test server exited";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set, so the destructor still ends a child that was too slow.
  return "the test server did not come up";
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string HttpsTestServer::proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

std::vector<std::string> HttpsTestServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(work_.path() / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void HttpsTestServer::clear_requests() const {
  std::error_code ec;
  // The server reopens the log for each line, so its next request starts a new file.
  fs::remove(work_.path() / "requests.log", ec);
}

void write_pattern_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 16);
  // The fixed start value makes the bytes repeatable, and a shorter file is a prefix of a longer
  // one.
  std::uint32_t state = 0x9E3779B9u;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& c : block) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low byte of this generator repeats after at most 256 steps.
      c = static_cast<char>(state >> 24);
    }
    // Cuts the last block to fit: 70000 bytes are written as 65536 and 4464.
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written));
    out.write(block.data(), n);
    written += static_cast<std::uint64_t>(n);
  }
}

}  // namespace meeting_capture::testing
