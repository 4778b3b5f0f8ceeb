#pragma once
// Semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH[-pre.release][+build.metadata].
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace webview_shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without "-"; empty when absent
  std::string build;  // without "+"; empty when absent; ignored by comparison

  std::string to_string() const;
  // Precedence as semver defines it (build metadata ignored).
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace webview_shell
