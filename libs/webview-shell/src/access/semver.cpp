/*
 * Reads, prints and orders semantic versions. parse_semver cuts the text from the back, first the
 * build metadata at "+", then the pre-release part at "-", until the three numbers remain, and
 * returns the first error it meets. The comparison counts on a rule the parser enforces, numeric
 * pre-release identifiers without leading zeros, so a SemVer filled in by hand must keep it too.
 * Build metadata is printed but has no part in the order.
 */
#include "webview_shell/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace webview_shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::expected<std::uint64_t, std::string> number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!std::ranges::all_of(text, is_digit))
    return std::unexpected("invalid character in " + std::string(what) + " version number");
  // A lone "0" passes, "01" does not, so each number has one spelling.
  if (text.size() > 1 && text.front() == '0')
    return std::unexpected("leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits were checked above; what fails here is a value past 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(std::string(what) + " version number out of range");
  return value;
}

// Empty parts are kept, so that callers can refuse them: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // Without a further dot the count is npos - start, which still reaches past the end, and
    // substr clips it.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
  for (const auto part : split_dots(text)) {
    if (part.empty()) return std::unexpected("empty identifier in " + std::string(what));
    if (!std::ranges::all_of(part, ident_char)) return std::unexpected("invalid character in " + std::string(what));
    // With numeric_rule "rc.01" is refused; as build metadata it passes. "0a" passes in both, not
    // being all digits.
    if (numeric_rule && part.size() > 1 && part.front() == '0' && std::ranges::all_of(part, is_digit))
      return std::unexpected("leading zero in numeric " + std::string(what) + " identifier");
  }
  return {};
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + pre;
  if (!build.empty()) out += '+' + build;
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without pre-release part ranks above one with it.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  const auto a = split_dots(pre);
  const auto b = split_dots(other.pre);
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool an = std::ranges::all_of(a[i], is_digit);
    const bool bn = std::ranges::all_of(b[i], is_digit);
    if (an && bn) {
      // The shorter number is the smaller one: "9" ranks below "10", which a plain text comparison
      // would reverse. No conversion means no overflow on long identifiers.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters or hyphens: "1" comes before "alpha".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // The shared identifiers are equal, so the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // "+" has to be cut first because build metadata may hold "-": "1.0.0+a-b" has no pre-release
  // part.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(version.build, false, "build metadata"); !ok) return std::unexpected(ok.error());
  }
  // The first "-" ends the numbers; later ones belong to the pre-release, as in "1.0.0-a-b".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(version.pre, true, "pre-release"); !ok) return std::unexpected(ok.error());
  }
  const auto parts = split_dots(core);
  if (parts.size() != 3) return std::unexpected("expected MAJOR.MINOR.PATCH, got \"" + std::string(text) + "\"");
  auto major = number(parts[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = number(parts[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(parts[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace webview_shell
