// Answers to page calls and the bridge's argument errors.
#include "webview_shell/invoke.hpp"

namespace webview_shell {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
// A moved-from std::function is left in an unspecified state, so it is cleared explicitly.
// Otherwise the source's destructor could send a second answer.
Responder::Responder(Responder&& other) noexcept : deliver_(std::move(other.deliver_)) { other.deliver_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this responder was holding still waits for an answer, so it is rejected before its
    // callback is overwritten.
    if (deliver_) deliver_(false, "command dropped without an answer");
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}
// A handler that returns without answering rejects the call here, so the page is not left waiting.
Responder::~Responder() {
  if (deliver_) deliver_(false, "command dropped without an answer");
}

void Responder::resolve(const Json& value) {
  if (!deliver_) return;
  // The callback is taken out before it runs, so only the first answer counts: a later resolve or
  // reject, or the destructor, finds nothing to call.
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(true, to_text(value));
}

void Responder::reject(const std::string& error) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(false, error);
}

void Responder::answer(const std::expected<Json, std::string>& result) {
  if (result) resolve(*result);
  else reject(result.error());
}

namespace args {

std::string invalid_argument(const std::string& command, const std::string& key, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

namespace {
// The pointer refers into invoke.args and holds only while those arguments stay unchanged. Null
// means the key is absent or the arguments are not an object.
const Json* lookup(const Invoke& invoke, const std::string& key) {
  if (!invoke.args.is_object()) return nullptr;
  auto it = invoke.args.find(key);
  return it == invoke.args.end() ? nullptr : &*it;
}
}  // namespace

// An absent key and an explicit null give the same "missing required key" error; 0 or "true" fails
// the type check, since nothing is converted.
std::expected<bool, std::string> required_bool(const Invoke& invoke, const std::string& key) {
  const auto* v = lookup(invoke, key);
  if (!v || v->is_null())
    return std::unexpected(
        invalid_argument(invoke.command, key, "command " + invoke.command + " missing required key " + key));
  if (!v->is_boolean())
    return std::unexpected(
        invalid_argument(invoke.command, key, "invalid type: " + std::string(v->type_name()) + ", expected a boolean"));
  return v->get<bool>();
}

// Has three outcomes: an error for a wrong type, an empty optional for absent or null, and
// otherwise the string, which may be empty.
std::expected<std::optional<std::string>, std::string> optional_string(const Invoke& invoke, const std::string& key) {
  const auto* v = lookup(invoke, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return std::unexpected(
        invalid_argument(invoke.command, key, "invalid type: " + std::string(v->type_name()) + ", expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

// Builds on optional_string: its type error passes through, and its empty optional becomes an
// error.
std::expected<std::string, std::string> required_string(const Invoke& invoke, const std::string& key) {
  auto v = optional_string(invoke, key);
  if (!v) return std::unexpected(v.error());
  if (!*v)
    return std::unexpected(
        invalid_argument(invoke.command, key, "command " + invoke.command + " missing required key " + key));
  // The first star opens the expected, the second the optional; both were checked above.
  return **v;
}

}  // namespace args
}  // namespace webview_shell
