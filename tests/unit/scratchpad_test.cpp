// The scratchpad's decisions below the window: when a shown window loads its page again, and the
// corner placement as arithmetic (the margin from the scale factor and the top-right position
// from the monitor and the window's outer size).
#include "scratchpad/scratchpad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillora_config/context.hpp"

namespace app_lib::scratchpad {
namespace {

// Only the path decides. The case on another host and port with a query still counts as the page,
// while one extra slash or a capital letter does not. An address that can't be read or parsed
// counts as having left, so the answer then is to navigate.
TEST(ScratchpadReload, OnlyWhenThePageHasLeftThePath) {
  struct Case {
    const char* name;
    // The error side stands for a failed read of the window's address, which needs_navigation
    // takes as it is.
    std::expected<std::string, std::string> current;
    bool reload;
  };
  const std::string base(quillora::config::web_base_url());
  const Case cases[] = {
      {"still on the page", base + "scratchpad", false},
      {"a query and a fragment the page added", base + "scratchpad?from=page#notes", false},
      {"another site, the same path", "https://elsewhere.example:8443/scratchpad?x=1", false},
      {"on the root", base, true},
      {"another page", base + "settings", true},
      {"below the path", base + "scratchpad/notes", true},
      {"a trailing slash", base + "scratchpad/", true},
      {"compared byte for byte", base + "Scratchpad", true},
      {"a blank page", "about:blank", true},
      {"an address that does not parse", "not an address", true},
      {"the address could not be read", std::unexpected(std::string("no web view")), true},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_navigation(c.current), c.reload) << c.name;
}

TEST(CornerMargin, SixteenTimesTheScaleTruncatedAndSaturated) {
  // A double outside the range of int32 has no defined conversion in C++, so the limits are
  // expected for results such as 1e12 times 16.
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    double scale;
    std::int32_t margin;
  };
  const Case cases[] = {
      {"1.0", 1.0, 16},
      {"1.1 truncates 17.6", 1.1, 17},
      {"1.5", 1.5, 24},
      {"2.0", 2.0, 32},
      {"1.999 stays below 32", 1.999, 31},
      {"zero", 0.0, 0},
      {"negative truncates toward zero", -0.06, 0},
      {"negative", -1.5, -24},
      {"not a number", std::nan(""), 0},
      {"beyond the top", 1e12, hi},
      {"infinity", std::numeric_limits<double>::infinity(), hi},
      {"beyond the bottom", -1e12, lo},
      {"minus infinity", -std::numeric_limits<double>::infinity(), lo},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_margin(c.scale), c.margin) << c.name;
}

// x is the monitor's left edge plus its width, less the window's width and the margin: 1920 + 1920
// - 422 - 16 = 3402. y is the top edge plus the margin: 100 + 16 = 116. Nothing is clamped, so a
// window wider than its monitor starts left of it, at 800 - 1000 - 16 = -216.
TEST(TopRightPosition, FromTheWholeMonitorAndTheOuterSize) {
  using webview_shell::Monitor;
  struct Case {
    const char* name;
    Monitor monitor;
    webview_shell::PhysicalSize outer;
    // Already scaled by the caller: the display with factor 2.0 passes 32, and that value is used
    // unchanged.
    std::int32_t margin;
    std::int32_t x, y;
  };
  const Case cases[] = {
      {"retina display at the origin", {{0, 0}, {2880, 1800}, 2.0}, {840, 1176}, 32, 2008, 32},
      {"monitor right of another", {{1920, 100}, {1920, 1080}, 1.0}, {422, 585}, 16, 3402, 116},
      {"monitor left of the origin", {{-1280, -200}, {1280, 1024}, 1.0}, {422, 585}, 16, -438, -184},
      {"window wider than the monitor", {{0, 0}, {800, 600}, 1.0}, {1000, 585}, 16, -216, 16},
  };
  for (const auto& c : cases) {
    auto p = top_right_position(c.monitor, c.outer, c.margin);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
  }
}

}  // namespace
}  // namespace app_lib::scratchpad
