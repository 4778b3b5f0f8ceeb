#include <gtest/gtest.h>

#include "webview_shell/semver.hpp"

namespace webview_shell {
namespace {

TEST(SemVer, ParsesCoreVersion) {
  const auto v = parse_semver("0.1.0");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(v->to_string(), "0.1.0");
  EXPECT_EQ(*v, (SemVer{0, 1, 0, "", ""}));
}

TEST(SemVer, ParsesPreReleaseAndBuild) {
  const auto v = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->to_string(), "1.2.3-rc.1+build.5");
}

TEST(SemVer, RefusesMalformed) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
        "1.2.3-a_b", " 1.2.3", "1.2.-3", "99999999999999999999.0.0", "v1.2.3"})
    EXPECT_FALSE(parse_semver(text)) << text;
}

TEST(SemVer, OrdersByPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b"));
}

}  // namespace
}  // namespace webview_shell
