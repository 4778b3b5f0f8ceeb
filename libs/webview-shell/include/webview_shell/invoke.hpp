#pragma once
// One command call from a page, as the bridge hands it to a command handler.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webview_shell/app.hpp"
#include "webview_shell/json.hpp"

namespace webview_shell {

// Answers the page's call exactly once: resolve with a JSON value or reject with a text. Movable
// between threads; the answer itself is delivered on the main thread. A responder dropped
// without an answer rejects the call so the page's promise never hangs.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;
  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const Json& value);
  void reject(const std::string& error);
  // Answers a handler's result: the value, or its error text.
  void answer(const std::expected<Json, std::string>& result);

 private:
  Deliver deliver_;
};

struct Invoke {
  std::string command;
  Json args;  // normally an object keyed by argument name
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling page's address
  App app;
  Responder responder;
};

// The bridge's own argument errors, shared by every handler that reads page arguments.
namespace args {

std::string invalid_argument(const std::string& command, const std::string& key, const std::string& why);

// A required boolean: absent, null or another type is an error.
std::expected<bool, std::string> required_bool(const Invoke& invoke, const std::string& key);
// An optional string: absent or null give no value, another type is an error.
std::expected<std::optional<std::string>, std::string> optional_string(const Invoke& invoke, const std::string& key);
std::expected<std::string, std::string> required_string(const Invoke& invoke, const std::string& key);

}  // namespace args

}  // namespace webview_shell
