#pragma once
// The test web application: pages that use the bridge, report to the server and run scripts the
// test hands them. Served over HTTPS on two ports of 127.0.0.1: the application's own origin and
// a foreign one.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/https_server.hpp"
#include "web/port_lock.hpp"

namespace e2e {

using test_support::HttpsServer;
using test_support::Request;
using test_support::Response;

inline constexpr std::uint16_t kAppPort = QUILLORA_E2E_PORT;
inline constexpr std::uint16_t kForeignPort = QUILLORA_E2E_PORT + 1;

std::string app_origin();      // https://127.0.0.1:<app port>
std::string foreign_origin();  // https://127.0.0.1:<foreign port>

struct ScriptResult {
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok
};

class TestWebApp {
 public:
  // Holds the two ports while it lives unless another process on this host holds them (then
  // `start` fails at once).
  TestWebApp();
  ~TestWebApp();
  bool start(std::string* error);

  // Waits for a report matching `match` that arrived after `since` (a report sequence number).
  std::optional<nlohmann::json> wait_report(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds timeout, std::size_t since = 0);
  // Waits for a page load whose address starts with `href_prefix`; answers the page's report.
  std::optional<nlohmann::json> wait_load(const std::string& href_prefix, std::chrono::milliseconds timeout,
                                          std::size_t since = 0);
  std::size_t report_count();
  // Runs the body of an async function in the page and waits for its outcome.
  std::optional<ScriptResult> run(const std::string& page, const std::string& body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs without waiting (for scripts that leave the page).
  void post(const std::string& page, const std::string& body);
  // Serves `body` at `path` from now on (for downloads).
  void serve_file(const std::string& path, std::string body);
  // Requests for `path` get no answer at all (a stalled download) until serve_file serves it or
  // the server stops; the held ones then get an error status.
  void stall_file(const std::string& path);
  // The paths asked for so far that serve_file serves.
  std::vector<std::string> file_requests();

 private:
  Response handle(const Request& req);
  PortLock ports_{kAppPort};
  HttpsServer server_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> reports_;
  std::map<std::string, std::deque<nlohmann::json>> jobs_;  // page id -> jobs
  std::map<std::string, std::string> files_;                // path -> body
  std::set<std::string> stalled_;                           // paths that answer nothing
  bool stopping_ = false;
  std::vector<std::string> file_requests_;
  std::uint64_t next_job_ = 1;
};

}  // namespace e2e
