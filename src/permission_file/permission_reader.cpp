#include "permission_file/permission_reader.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace app_lib::permission_file {
namespace {

constexpr const char* kField = "systemAudioGranted";

// Walks the text as a stream of JSON events: a parsed tree would merge a repeated key, which
// the record refuses. Values below the top level are only skipped.
class RecordReader {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return value("null"); }
  bool boolean(bool v) { return value("a boolean", v); }
  bool number_integer(number_integer_t) { return value("an integer"); }
  bool number_unsigned(number_unsigned_t) { return value("an integer"); }
  bool number_float(number_float_t, const string_t&) { return value("a floating point number"); }
  bool string(string_t&) { return value("a string"); }
  bool binary(binary_t&) { return value("binary data"); }

  bool start_object(std::size_t) {
    if (depth_ == 0) top_ = Top::Object;
    else if (!value("a map")) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    if (name != kField) return true;
    if (seen_) return fail(std::string("duplicate field `") + kField + "`");
    seen_ = true;
    at_field_ = true;
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 0 && !seen_) return fail(std::string("missing field `") + kField + "`");
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) top_ = Top::Array;
    else if (!value("a sequence")) return false;
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 0 && elements_ == 0)
      return fail("invalid length 0, expected struct PersistedCapturePermissionState with 1 element");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

  const std::optional<std::string>& error() const { return error_; }
  std::optional<bool> granted() const { return granted_; }

 private:
  enum class Top { None, Object, Array };

  // A value (`what`; `flag` for a boolean) at the top level, or directly inside the top value.
  bool value(const char* what, std::optional<bool> flag = std::nullopt) {
    if (depth_ == 0)
      return fail(std::string("invalid type: ") + what + ", expected struct PersistedCapturePermissionState");
    if (depth_ != 1) return true;
    if (top_ == Top::Array) {
      if (++elements_ > 1)
        return fail("invalid length, expected struct PersistedCapturePermissionState with 1 element");
      return take(what, flag);
    }
    if (!at_field_) return true;  // another key's value: skipped
    at_field_ = false;
    return take(what, flag);
  }
  bool take(const char* what, std::optional<bool> flag) {
    if (!flag) return fail(std::string("invalid type: ") + what + ", expected a boolean");
    granted_ = *flag;
    return true;
  }
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  int depth_ = 0;
  Top top_ = Top::None;
  bool seen_ = false;
  bool at_field_ = false;
  int elements_ = 0;
  std::optional<bool> granted_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<bool, std::string> read_persisted_permission_state(std::string_view text) {
  RecordReader reader;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!ok || reader.error()) return std::unexpected(reader.error().value_or("invalid JSON"));
  if (!reader.granted()) return std::unexpected(std::string("missing field `") + kField + "`");
  return *reader.granted();
}

}  // namespace app_lib::permission_file
