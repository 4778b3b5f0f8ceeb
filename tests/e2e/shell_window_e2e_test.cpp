// Windows of the web-view shell under a window manager (openbox): the frame is part of the outer
// size from the first read on, and a hidden window comes back where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/app_process.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Readings = std::map<std::string, std::pair<long, long>>;

// Runs the window app with GDK_SCALE set to `scale` and answers its readings by name.
Readings run_window_app(const std::string& scale) {
  auto out = (std::filesystem::path(::testing::TempDir()) / ("shell_window_app_" + scale + ".out")).string();
  std::filesystem::remove(out);  // a stale file of an earlier run would read as finished
  setenv("GDK_SCALE", scale.c_str(), 1);
  AppProcess app(QUILLORA_WINDOW_APP, {}, {}, {}, out);
  unsetenv("GDK_SCALE");
  for (int i = 0; i < 1200 && read_file(out).find("done ") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  Readings readings;
  std::istringstream lines(read_file(out));
  std::string name;
  long a = 0, b = 0;
  while (lines >> name >> a >> b) readings[name] = {a, b};
  return readings;
}

class ShellWindows : public ::testing::TestWithParam<std::string> {};

TEST_P(ShellWindows, OuterGeometryIncludesTheFrameAtOnceAndSurvivesHideAndShow) {
  const std::string scale = GetParam();
  const long factor = std::stol(scale);
  auto r = run_window_app(scale);
  ASSERT_TRUE(r.contains("done")) << "the window app did not finish";

  // openbox frames a decorated window with a title bar: the settled outer size is larger than
  // the 300 x 400 logical pixels of its inside, and the first read already says so.
  auto settled = r["main-settled"];
  EXPECT_GE(settled.first, 300 * factor);
  EXPECT_GT(settled.second, 400 * factor);
  EXPECT_EQ(r["main-immediate"], settled);
  EXPECT_EQ(r["worker-immediate"], r["worker-settled"]);
  EXPECT_EQ(r["worker-settled"], settled);

  EXPECT_EQ(r["moved"], (std::pair<long, long>{300, 200}));
  EXPECT_EQ(r["reshown"], r["moved"]) << "a hidden window lost its position";
  EXPECT_EQ(r["reshown-size"], settled);
  EXPECT_EQ(r["moved-hidden"], (std::pair<long, long>{500, 300}));
}

INSTANTIATE_TEST_SUITE_P(Scales, ShellWindows, ::testing::Values("1", "2"),
                         [](const auto& p) { return "Scale" + p.param; });

}  // namespace
}  // namespace e2e
