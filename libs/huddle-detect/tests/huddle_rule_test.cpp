/*
 * Checks is_huddle_active against a table of window lists, each with its expected answer. Small
 * builders create the records, so a row shows just the title, size or minimized flag that matters
 * to it. The rows cover the title rule first and then the size rule, including its limits and NaN
 * sizes.
 */
#include "huddle_detect/huddle_rule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using huddle_detect::ax::WindowInfo;
// Comparisons with NaN are false, so such a size can satisfy neither "wider than 400" nor "smaller
// than 400".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default 800x600 shown window meets neither half of the size rule, so the title alone decides
// the result.
WindowInfo titled(const char* title, double w = 800, double h = 600, bool minimized = false) {
  return {title, std::nullopt, std::nullopt, minimized, w, h};
}
WindowInfo untitled(double w, double h, bool minimized) {
  return {std::nullopt, std::nullopt, std::nullopt, minimized, w, h};
}
// The default height of 800 is not part of the decision, since only the width of a minimized
// window is compared.
WindowInfo minimized(double w, double h = 800) { return untitled(w, h, true); }
WindowInfo shown(double w, double h) { return untitled(w, h, false); }

// The name is printed when a check fails, as the rows share one test body.
struct Case {
  const char* name;
  std::vector<WindowInfo> windows;
  bool active;
};

TEST(HuddleRule, Cases) {
  // The limits are strict on both sides. With minimized(1200) and shown(380, 96), 1200 > 400 holds
  // and both 380 and 96 are below 400, so the answer is true. Changing the small window to 400x96
  // makes 400 < 400 false, and a minimized width of 400 fails in the same way.
  const Case cases[] = {
      {"empty list", {}, false},
      // Title test: the six letters in a row, any case, anywhere; sizes do not matter then.
      {"title alone", {titled("huddle")}, true},
      {"title upper case", {titled("HUDDLE")}, true},
      {"title mixed case inside", {titled("Slack | HuDdLe with Ana | Acme")}, true},
      {"title plural", {titled("Huddles")}, true},
      {"title at the end", {titled("general – Huddle")}, true},
      {"title in a tiny minimized window", {titled("huddle", 0, 0, true)}, true},
      {"title in a later window", {titled("Slack"), titled(""), titled("x huddle")}, true},
      {"title with non-ASCII around it", {titled("Ärger im Huddle 🎧")}, true},
      {"only five letters", {titled("Hudd"), titled("huddl")}, false},
      {"letters split by a blank", {titled("hud dle")}, false},
      {"absent and empty titles", {untitled(800, 600, false), titled("")}, false},
      // Size test: a minimized window wider than 400 and a shown one smaller than 400x400.
      {"minimized wide + shown small", {minimized(1200), shown(380, 96)}, true},
      {"order does not matter", {shown(380, 96), titled("Slack"), minimized(1200)}, true},
      {"minimized height not looked at", {minimized(1200, 0), shown(380, 96)}, true},
      {"small window exactly 400 wide", {minimized(1200), shown(400, 96)}, false},
      {"small window exactly 400 high", {minimized(1200), shown(380, 400)}, false},
      {"minimized window exactly 400 wide", {minimized(400), shown(380, 96)}, false},
      {"minimized wide alone", {minimized(1200)}, false},
      {"small shown alone", {shown(380, 96)}, false},
      {"both small and shown", {shown(380, 96), shown(1200, 800)}, false},
      {"a minimized small window is not the small one", {minimized(1200), minimized(380, 96)}, false},
      {"unreadable size counts as small", {minimized(1200), shown(0, 0)}, true},
      {"NaN width never minimized-wide", {minimized(kNaN), shown(380, 96)}, false},
      {"NaN width never small", {minimized(1200), shown(kNaN, 96)}, false},
      {"NaN height never small", {minimized(1200), shown(380, kNaN)}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(huddle_detect::is_huddle_active(c.windows), c.active) << c.name;
    // Nothing is kept between calls: the same list gives the same answer.
    EXPECT_EQ(huddle_detect::is_huddle_active(c.windows), c.active) << c.name << " (again)";
  }
}

}  // namespace
