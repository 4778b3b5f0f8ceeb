// Fuzz target for the permission-state file's reader.
//
// The oracle is the acceptance rules themselves, written out here on their own: the text is
// exactly one JSON value by the grammar of RFC 8259 with only blanks, tabs, line feeds and
// carriage returns around it; that value is an object naming `systemAudioGranted` exactly once
// with a boolean (any other key skipped with any well-formed value), or an array of exactly one
// boolean. The reader must accept exactly those texts, with that boolean, describe every
// refusal, and call only what breaks the grammar a parse error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permission_file/permission_reader.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes):", what, input.size());
  for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// A JSON value as the grammar builds it: its kind, and an object's members or an array's
// elements (an object's keys decoded, beside its values: order and repeats kept).
struct Value {
  enum Kind { Object, Array, String, Number, True, False, Null } kind = Null;
  std::vector<std::string> keys;
  std::vector<Value> elements;
};

// Recursive descent, one function per rule of the RFC's grammar.
class Grammar {
 public:
  explicit Grammar(std::string_view text) : t_(text) {}

  // JSON-text = ws value ws
  std::optional<Value> text() {
    ws();
    auto v = value();
    if (!v) return std::nullopt;
    ws();
    if (i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  // ws = *( %x20 / %x09 / %x0A / %x0D )
  void ws() {
    while (i_ < t_.size() && (t_[i_] == 0x20 || t_[i_] == 0x09 || t_[i_] == 0x0A || t_[i_] == 0x0D)) ++i_;
  }
  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // value = false / null / true / object / array / number / string
  std::optional<Value> value() {
    Value v;
    if (literal("false")) v.kind = Value::False;
    else if (literal("null")) v.kind = Value::Null;
    else if (literal("true")) v.kind = Value::True;
    else if (i_ < t_.size() && t_[i_] == '{') return object();
    else if (i_ < t_.size() && t_[i_] == '[') return array();
    else if (i_ < t_.size() && t_[i_] == '"') {
      if (!string()) return std::nullopt;
      v.kind = Value::String;
    } else if (number()) v.kind = Value::Number;
    else return std::nullopt;
    return v;
  }

  // object = begin-object [ member *( value-separator member ) ] end-object
  // member = string name-separator value
  std::optional<Value> object() {
    Value v;
    v.kind = Value::Object;
    ++i_;
    ws();
    if (eat('}')) return v;
    for (;;) {
      ws();
      auto key = string();
      if (!key) return std::nullopt;
      ws();
      if (!eat(':')) return std::nullopt;
      ws();
      auto member = value();
      if (!member) return std::nullopt;
      v.keys.push_back(std::move(*key));
      v.elements.push_back(std::move(*member));
      ws();
      if (eat('}')) return v;
      if (!eat(',')) return std::nullopt;
    }
  }

  // array = begin-array [ value *( value-separator value ) ] end-array
  std::optional<Value> array() {
    Value v;
    v.kind = Value::Array;
    ++i_;
    ws();
    if (eat(']')) return v;
    for (;;) {
      ws();
      auto element = value();
      if (!element) return std::nullopt;
      v.elements.push_back(std::move(*element));
      ws();
      if (eat(']')) return v;
      if (!eat(',')) return std::nullopt;
    }
  }

  // number = [ minus ] int [ frac ] [ exp ]; int = zero / ( digit1-9 *DIGIT )
  bool number() {
    const std::size_t start = i_;
    eat('-');
    if (!eat('0')) {
      if (i_ >= t_.size() || t_[i_] < '1' || t_[i_] > '9') return (i_ = start, false);
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    }
    if (eat('.') && !digits()) return (i_ = start, false);
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return (i_ = start, false);
    }
    return true;
  }
  bool digits() {
    const std::size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // string = quotation-mark *char quotation-mark, over UTF-8 text (RFC 8259 section 8.1);
  // the decoded text in UTF-8 (an unpaired surrogate escape as U+FFFD).
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    for (;;) {
      if (i_ >= t_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        ++i_;
        if (i_ >= t_.size()) return std::nullopt;
        const char e = t_[i_++];
        const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        if (auto k = simple.find(e); k != std::string_view::npos) {
          out += meant[k];
          continue;
        }
        if (e != 'u') return std::nullopt;
        auto unit = hex4();
        if (!unit) return std::nullopt;
        std::uint32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
          const std::size_t back = i_;
          i_ += 2;
          auto low = hex4();
          if (!low) return std::nullopt;
          if (*low >= 0xDC00 && *low <= 0xDFFF) code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          else i_ = back;
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        put_utf8(out, code);
        continue;
      }
      const std::size_t n = utf8_char();
      if (n == 0) return std::nullopt;
      out.append(t_.substr(i_, n));
      i_ += n;
    }
  }
  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > t_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = t_[i_++];
      const std::string_view hex = "0123456789abcdef";
      const char lower = (h >= 'A' && h <= 'F') ? static_cast<char>(h - 'A' + 'a') : h;
      const auto d = hex.find(lower);
      if (d == std::string_view::npos) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }
  static void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // One well-formed UTF-8 character (RFC 3629 section 4) at i_: its length, or 0. Decoded and
  // checked by value: no overlong form, no surrogate, nothing above U+10FFFF.
  std::size_t utf8_char() const {
    const auto b0 = static_cast<unsigned char>(t_[i_]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i_ + n > t_.size()) return 0;
    std::uint32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(t_[i_ + k]);
      if ((b >> 6) != 0x2) return 0;
      c = (c << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// The record's rules over a well-formed value: what it grants, or nothing when it is refused.
std::optional<bool> record(const Value& v) {
  auto as_bool = [](const Value& b) -> std::optional<bool> {
    if (b.kind == Value::True) return true;
    if (b.kind == Value::False) return false;
    return std::nullopt;
  };
  if (v.kind == Value::Array) {
    if (v.elements.size() != 1) return std::nullopt;
    return as_bool(v.elements[0]);
  }
  if (v.kind != Value::Object) return std::nullopt;
  std::optional<bool> granted;
  int named = 0;
  for (std::size_t k = 0; k < v.keys.size(); ++k) {
    if (v.keys[k] != "systemAudioGranted") continue;
    ++named;
    granted = as_bool(v.elements[k]);
  }
  if (named != 1) return std::nullopt;
  return granted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = app_lib::permission_file::read_persisted_permission_state(text);
  const auto tree = Grammar(text).text();
  const std::optional<bool> expected = tree ? record(*tree) : std::nullopt;
  if (read && !expected)
    fail(tree ? "accepted a value the record's rules refuse" : "accepted a text that is no JSON", text);
  if (!read && expected) fail("refused a valid record", text);
  if (read && *read != *expected) fail("accepted another value", text);
  if (!read && read.error().empty()) fail("refused without a description", text);
  if (!read && tree && read.error().find("parse error") != std::string::npos)
    fail("called well-formed JSON a parse error", text);
  return 0;
}
