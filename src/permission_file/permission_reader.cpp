#include "permission_file/permission_reader.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "utf8/utf8.hpp"

namespace app_lib::permission_file {
namespace {

constexpr std::string_view kField = "systemAudioGranted";
constexpr const char* kRecord = "struct PersistedCapturePermissionState";

// A JSON text (RFC 8259) read in one pass, without recursion, so no nesting depth can exhaust
// the stack. Values are only checked for their form (a skipped number is never converted, so
// none is too large); only the top value and the record's field are interpreted.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  std::expected<bool, std::string> read() {
    skip_blanks();
    if (!value()) return failure();
    // Containers: after each value, a separator or the end of the innermost container.
    while (!open_.empty()) {
      skip_blanks();
      const char close = open_.back() == Open::Object ? '}' : ']';
      if (at(close)) {
        ++pos_;
        fresh_ = false;
        if (!close_container()) return failure();
        continue;
      }
      if (!std::exchange(fresh_, false)) {
        if (!at(',')) {
          syntax(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
          return failure();
        }
        ++pos_;
        skip_blanks();
      }
      if (close == '}' && !member_key()) return failure();
      if (!value()) return failure();
    }
    skip_blanks();
    if (pos_ != text_.size()) {
      syntax("expected the end of the text after the value");
      return failure();
    }
    if (!granted_) {
      fail(std::string("missing field `") + std::string(kField) + "`");
      return failure();
    }
    return *granted_;
  }

 private:
  enum class Open { Object, Array };

  // Only these four may surround a value or stand between tokens.
  void skip_blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // One value at the current position: a scalar is read whole, a container only opened (its
  // members follow in read()'s loop).
  bool value() {
    if (pos_ >= text_.size()) return syntax("unexpected end of input; expected a value");
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      if (open_.empty()) top_ = Open::Object;
      else if (!seen("a map")) return false;
      open_.push_back(Open::Object);
      fresh_ = true;
      return true;
    }
    if (c == '[') {
      ++pos_;
      if (open_.empty()) top_ = Open::Array;
      else if (!seen("a sequence")) return false;
      open_.push_back(Open::Array);
      fresh_ = true;
      return true;
    }
    if (c == '"') return string(nullptr) && seen("a string");
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool integer = true;
      return number(integer) && seen(integer ? "an integer" : "a floating point number");
    }
    for (auto [word, what, flag] : {std::tuple{"true", "a boolean", std::optional<bool>(true)},
                                    std::tuple{"false", "a boolean", std::optional<bool>(false)},
                                    std::tuple{"null", "null", std::optional<bool>()}}) {
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += std::string_view(word).size();
        return seen(what, flag);
      }
    }
    return syntax("expected a value");
  }

  // A member's key and its colon; the value follows.
  bool member_key() {
    if (!at('"')) return syntax("expected a key in double quotes");
    const bool record_member = open_.size() == 1;
    std::string name;
    if (!string(record_member ? &name : nullptr)) return false;
    skip_blanks();
    if (!at(':')) return syntax("expected ':'");
    ++pos_;
    skip_blanks();
    if (record_member && name == kField) {
      if (field_seen_) return fail(std::string("duplicate field `") + std::string(kField) + "`");
      field_seen_ = true;
      at_field_ = true;
    }
    return true;
  }

  bool close_container() {
    const Open closed = open_.back();
    open_.pop_back();
    if (!open_.empty()) return true;
    if (closed == Open::Object && !field_seen_) return fail(std::string("missing field `") + std::string(kField) + "`");
    if (closed == Open::Array && elements_ == 0)
      return fail(std::string("invalid length 0, expected ") + kRecord + " with 1 element");
    return true;
  }

  // A value (`what`; `flag` for a boolean) has begun: judged at the top level and directly
  // inside the top value, skipped deeper down.
  bool seen(const char* what, std::optional<bool> flag = std::nullopt) {
    if (open_.empty()) return fail(std::string("invalid type: ") + what + ", expected " + kRecord);
    if (open_.size() != 1) return true;
    if (top_ == Open::Array) {
      if (++elements_ > 1) return fail(std::string("invalid length, expected ") + kRecord + " with 1 element");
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

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(bool& integer) {
    if (at('-')) ++pos_;
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return syntax("expected a digit");
    }
    if (at('.')) {
      ++pos_;
      integer = false;
      if (!digits()) return syntax("expected a digit after '.'");
    }
    if (at('e') || at('E')) {
      ++pos_;
      integer = false;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return syntax("expected a digit in the exponent");
    }
    return true;
  }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // A string from its opening quote; its decoded text into `out` when given.
  bool string(std::string* out) {
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return syntax("unexpected end of input in a string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return syntax("control character in a string (must be escaped)");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const utf8::Decoded character = utf8::decode(text_, pos_);
      if (!character.valid) return syntax("invalid UTF-8 in a string");
      if (out) out->append(text_.substr(pos_, character.length));
      pos_ += character.length;
    }
  }
  bool escape(std::string* out) {
    ++pos_;
    if (pos_ >= text_.size()) return syntax("unexpected end of input in an escape");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        if (out) out->push_back(c);
        return true;
      case 'b':
        if (out) out->push_back('\b');
        return true;
      case 'f':
        if (out) out->push_back('\f');
        return true;
      case 'n':
        if (out) out->push_back('\n');
        return true;
      case 'r':
        if (out) out->push_back('\r');
        return true;
      case 't':
        if (out) out->push_back('\t');
        return true;
      case 'u': {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (out) append_unit(*out, unit);
        return true;
      }
      default: --pos_; return syntax("invalid escape");
    }
  }
  bool hex4(std::uint32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return syntax("unexpected end of input in a \\u escape");
      const char c = text_[pos_];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return syntax("expected four hexadecimal digits after \\u");
      unit = unit * 16 + digit;
      ++pos_;
    }
    return true;
  }
  // A key only needs to compare equal to the field's name, which is plain ASCII: any other code
  // unit just has to make the name differ (surrogate halves are kept apart as they are).
  static void append_unit(std::string& out, std::uint32_t unit) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      out.push_back('\xff');  // never part of valid UTF-8, so never part of the field's name
    }
  }

  // "parse error at line L, column C: …", the column counted in bytes, both from 1.
  bool syntax(const std::string& what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string found;
    if (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      static constexpr char kHex[] = "0123456789ABCDEF";
      found = c >= 0x20 && c < 0x7F ? std::string(", found '") + static_cast<char>(c) + "'"
                                    : std::string(", found byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
    }
    return fail("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what +
                found);
  }
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }
  std::unexpected<std::string> failure() const { return std::unexpected(error_.value_or("invalid JSON")); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;  // the containers open at pos_, outermost first
  bool fresh_ = false;      // the innermost container has just opened
  Open top_ = Open::Object;
  bool field_seen_ = false;
  bool at_field_ = false;
  int elements_ = 0;
  std::optional<bool> granted_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<bool, std::string> read_persisted_permission_state(std::string_view text) {
  return RecordReader(text).read();
}

}  // namespace app_lib::permission_file
