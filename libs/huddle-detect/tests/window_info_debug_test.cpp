/*
 * Pins down the text form of window records by comparing whole strings, so a change in field
 * order, spacing, quoting or number format fails a test. Default and fully filled records come
 * first, then tables that vary the title or the sizes while the other fields keep their defaults.
 * The last test joins records into a list, which reuses the single-record form.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <vector>

#include "huddle_detect/window_info.hpp"

namespace {

using huddle_detect::ax::to_debug_string;
using huddle_detect::ax::WindowInfo;

TEST(WindowInfoDebug, DefaultRecord) {
  EXPECT_EQ(to_debug_string(WindowInfo{}),
            "WindowInfo { title: None, role: None, subrole: None, minimized: false, width: 0.0, height: 0.0 }");
}

TEST(WindowInfoDebug, AllFieldsPresent) {
  // Filled by position, so reordering the members of WindowInfo would break this line or change
  // its meaning.
  const WindowInfo w{"Slack | general", "_NET_WM_WINDOW_TYPE_NORMAL", "browser-window", true, 1440.5, 900};
  EXPECT_EQ(to_debug_string(w),
            "WindowInfo { title: Some(\"Slack | general\"), role: Some(\"_NET_WM_WINDOW_TYPE_NORMAL\"), "
            "subrole: Some(\"browser-window\"), minimized: true, width: 1440.5, height: 900.0 }");
  // Streaming must give the same text as the function, with nothing added around it.
  std::ostringstream out;
  out << w;
  EXPECT_EQ(out.str(), to_debug_string(w));
}

TEST(WindowInfoDebug, TitleEscapes) {
  struct Case {
    // Holds its own length, so the NUL inside the five-byte title survives; a plain C string would
    // end at "nul".
    std::string title;
    std::string shown;
  } cases[] = {
      {"", R"(Some(""))"},
      {"say \"hi\"", R"(Some("say \"hi\""))"},
      {"back\\slash", R"(Some("back\\slash"))"},
      {"a\nb\rc\td", R"(Some("a\nb\rc\td"))"},
      {std::string("nul\0!", 5), R"(Some("nul\0!"))"},
      {"\x01\x1b\x7f", R"(Some("\u{1}\u{1b}\u{7f}"))"},
      {"c1 \xC2\x85", R"(Some("c1 \u{85}"))"},
      {"it's Ärger 🎧", "Some(\"it's Ärger 🎧\")"},
      {"bad \xFF byte", "Some(\"bad \xEF\xBF\xBD byte\")"},
  };
  for (const auto& c : cases) {
    WindowInfo w;
    w.title = c.title;
    EXPECT_EQ(to_debug_string(w), "WindowInfo { title: " + c.shown +
                                      ", role: None, subrole: None, minimized: false, width: 0.0, height: 0.0 }")
        << c.title;
  }
}

// Finite values never use an exponent and keep at least one decimal: 1e-7 gives 0.0000001 and 400
// gives 400.0. Negative zero keeps its sign, NaN loses it.
TEST(WindowInfoDebug, Numbers) {
  struct Case {
    double value;
    const char* shown;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {400.0, "400.0"},
      {1440.5, "1440.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    WindowInfo w;
    w.width = c.value;
    w.height = c.value;
    EXPECT_EQ(to_debug_string(w),
              std::string("WindowInfo { title: None, role: None, subrole: None, minimized: false, width: ") + c.shown +
                  ", height: " + c.shown + " }");
  }
}

TEST(WindowInfoDebug, Lists) {
  EXPECT_EQ(to_debug_string(std::vector<WindowInfo>{}), "[]");
  WindowInfo a;
  a.title = "A";
  WindowInfo b;
  // Leaves the title unset, so the two-element list shows both order and that each record prints
  // its own fields.
  b.width = 380;
  b.height = 96;
  EXPECT_EQ(
      to_debug_string(std::vector<WindowInfo>{a}),
      "[WindowInfo { title: Some(\"A\"), role: None, subrole: None, minimized: false, width: 0.0, height: 0.0 }]");
  EXPECT_EQ(to_debug_string(std::vector<WindowInfo>{a, b}),
            "[WindowInfo { title: Some(\"A\"), role: None, subrole: None, minimized: false, width: 0.0, height: 0.0 }, "
            "WindowInfo { title: None, role: None, subrole: None, minimized: false, width: 380.0, height: 96.0 }]");
}

}  // namespace
