// The toast's corner: its margin from the scale factor and its position on the primary monitor.
#include "huddle/toast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillora_config/context.hpp"
#include "webview_shell/url.hpp"

namespace {

namespace toast = app_lib::huddle_toast;
using webview_shell::Monitor;
using webview_shell::PhysicalPosition;
using webview_shell::PhysicalSize;

// Checks the arithmetic that places the toast, and its address, without opening a window.
// corner_margin turns a scale factor into a margin in physical pixels; top_right then takes the
// window's width and that margin off the monitor's right edge and adds the margin to its top edge.
// The address must be the configured base with the page's name appended.
TEST(HuddleToastCorner, MarginIsTwelveTimesTheScaleTruncated) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double scale;
    std::int32_t margin;
  };
  // NaN gives 0 and products beyond 32 bits stop at the nearest limit; a plain cast of such
  // doubles would be undefined. 1.2499 gives 14.9988 and so 14.
  const Case cases[] = {
      {1.0, 12},
      {1.1, 13},  // 13.2 truncated, not rounded
      {1.5, 18},
      {2.0, 24},
      {1.2499, 14},
      {std::nan(""), 0},
      {-1.1, -13},  // toward zero
      {0.0, 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {1e12, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(toast::corner_margin(c.scale), c.margin) << "scale " << c.scale;
}

TEST(HuddleToastCorner, TopRightOfTheWholeMonitor) {
  struct Case {
    const char* name;
    Monitor monitor;
    PhysicalSize outer;
    std::int32_t x, y;
  };
  // The outer size is already physical and is not scaled again: at scale 2, x is 2880 - 760 - 24 =
  // 2096. The monitor's origin counts as well: -200 + 1920 - 570 - 18 = 1132, and -1080 + 18 =
  // -1062. A window that is too wide is not pushed back: 300 - 380 - 12 = -92.
  const Case cases[] = {
      {"full HD at scale 1", {{0, 0}, {1920, 1080}, 1.0}, {380, 96}, 1528, 12},
      {"Retina at scale 2", {{0, 0}, {2880, 1800}, 2.0}, {760, 192}, 2096, 24},
      {"monitor right of another", {{1920, 0}, {2560, 1440}, 1.0}, {380, 96}, 4088, 12},
      {"monitor above another", {{-200, -1080}, {1920, 1080}, 1.5}, {570, 144}, 1132, -1062},
      {"no scale", {{0, 0}, {1920, 1080}, std::nan("")}, {380, 96}, 1540, 0},
      {"window wider than the monitor", {{0, 0}, {300, 200}, 1.0}, {380, 96}, -92, 12},
  };
  for (const auto& c : cases) {
    const PhysicalPosition p = toast::top_right(c.monitor, c.outer);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
  }
}

TEST(HuddleToastAddress, HuddlePageOfTheWebApplication) {
  const std::string base(quillora::config::web_base_url());
  // Nothing is put between the two parts, so the base has to end in a slash.
  EXPECT_EQ(toast::address(), base + "huddle-toast");
  auto parsed = webview_shell::parse_url(toast::address());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->path, "/huddle-toast");
  EXPECT_FALSE(parsed->query);
  EXPECT_FALSE(parsed->fragment);
}

}  // namespace
