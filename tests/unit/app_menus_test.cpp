// "Force Reload"'s address: the root with the milliseconds since 1970, 0 for a clock before it.
#include "menus/app_menus.hpp"

#include <gtest/gtest.h>

#include "quillora_config/context.hpp"

namespace app_lib::menus {
namespace {

using namespace std::chrono;

TEST(ReloadAddress, MillisecondsSince1970RoundedDown) {
  const std::string root = std::string(quillora::config::web_base_url()) + "?_reload=";
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::string query;
  };
  const system_clock::time_point epoch{};
  const Case cases[] = {
      {"the epoch", epoch, "0"},
      {"just under a millisecond", epoch + nanoseconds(999'999), "0"},
      {"a day before 1970", epoch - hours(24), "0"},
      {"just before 1970", epoch - nanoseconds(1), "0"},
      {"a recent instant", epoch + nanoseconds(1'700'000'000'123'999'999), "1700000000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(reload_address(c.now), root + c.query) << c.name;
  // Two choices in different milliseconds load two different addresses.
  EXPECT_NE(reload_address(epoch + milliseconds(5)), reload_address(epoch + milliseconds(6)));
}

}  // namespace
}  // namespace app_lib::menus
