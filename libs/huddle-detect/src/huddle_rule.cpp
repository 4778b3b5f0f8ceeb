#include "huddle_detect/huddle_rule.hpp"

#include <string_view>

namespace huddle_detect {
namespace {

constexpr std::string_view kHuddle = "huddle";
constexpr double kSizeLimit = 400.0;

// Only the ASCII capitals H, U, D, L, E lower-case to the letters of "huddle" under Unicode's
// full mappings, so an ASCII case-insensitive byte search finds exactly the same titles.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool mentions_huddle(std::string_view title) {
  if (title.size() < kHuddle.size()) return false;
  for (std::size_t start = 0; start + kHuddle.size() <= title.size(); ++start) {
    std::size_t i = 0;
    while (i < kHuddle.size() && ascii_lower(title[start + i]) == kHuddle[i]) ++i;
    if (i == kHuddle.size()) return true;
  }
  return false;
}

}  // namespace

bool is_huddle_active(std::span<const ax::WindowInfo> windows) {
  for (const auto& w : windows)
    if (w.title && mentions_huddle(*w.title)) return true;

  bool minimized_wide = false;
  bool visible_small = false;
  for (const auto& w : windows) {
    if (w.minimized && w.width > kSizeLimit) minimized_wide = true;
    if (!w.minimized && w.width < kSizeLimit && w.height < kSizeLimit) visible_small = true;
  }
  return minimized_wide && visible_small;
}

}  // namespace huddle_detect
