#include <gtest/gtest.h>

#include "webview_shell/url_pattern.hpp"
#include "webview_shell/wildcard.hpp"

namespace webview_shell {
namespace {

TEST(UrlPatternCompile, OriginGetsWildcardPathQueryAndFragment) {
  const auto pattern = UrlPattern::compile("https://app.quillora.io");
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->source(), "https://app.quillora.io");
  EXPECT_FALSE(pattern->protocol().any);
  EXPECT_EQ(pattern->protocol().literal, "https");
  EXPECT_EQ(pattern->hostname().literal, "app.quillora.io");
  EXPECT_FALSE(pattern->port().any);
  EXPECT_EQ(pattern->port().literal, "");
  EXPECT_TRUE(pattern->pathname().any);
  EXPECT_TRUE(pattern->search().any);
  EXPECT_TRUE(pattern->hash().any);
  EXPECT_TRUE(pattern->username().any);
  EXPECT_TRUE(pattern->password().any);
}

TEST(UrlPatternCompile, RootPathEmptyQueryAndFragmentBecomeWildcards) {
  for (const char* source : {"https://app.quillora.io/", "https://app.quillora.io/?#", "https://app.quillora.io?"}) {
    const auto pattern = UrlPattern::compile(source);
    ASSERT_TRUE(pattern) << source;
    EXPECT_TRUE(pattern->pathname().any) << source;
    EXPECT_TRUE(pattern->search().any) << source;
    EXPECT_TRUE(pattern->hash().any) << source;
  }
  const auto deep = UrlPattern::compile("https://app.quillora.io/settings?tab=1#top");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->pathname().literal, "/settings");
  EXPECT_EQ(deep->search().literal, "tab=1");
  EXPECT_EQ(deep->hash().literal, "top");
}

TEST(UrlPatternCompile, NormalisesCaseAndDefaultPort) {
  const auto pattern = UrlPattern::compile("HTTPS://App.Quillora.IO:443");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->protocol().literal, "https");
  EXPECT_EQ(pattern->hostname().literal, "app.quillora.io");
  EXPECT_EQ(pattern->port().literal, "");
  const auto other = UrlPattern::compile("https://127.0.0.1:08443");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->port().literal, "8443");
}

TEST(UrlPatternCompile, RefusesWhatItCannotMatchFaithfully) {
  for (const char* source :
       {"", "app.quillora.io", "/path", "://x", "ht tp://x", "https://:name.quillora.io", "https://app.quillora.io/:id",
        "https://app.quillora.io/(a|b)", "https://{app}.io", "https://app.quillora.io/a+", "https://*.quillora.io",
        "https://app.quillora.io:99999", "https://app.quillora.io:44x", "https://[::1", "https://app.quillora.io/\\x",
        "https://app quillora.io", "https://app\xff.quillora.io", "https://\xc3"}) {
    EXPECT_FALSE(UrlPattern::compile(source)) << source;
  }
}

struct MatchCase {
  const char* url;
  bool admitted;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class OriginPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(OriginPatternMatch, AdmitsOnlyTheHttpsOriginOfTheHost) {
  static const auto pattern = UrlPattern::compile("https://app.quillora.io");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->matches(std::string_view(GetParam().url)), GetParam().admitted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginPatternMatch,
    ::testing::Values(
        MatchCase{"https://app.quillora.io/", true}, MatchCase{"https://app.quillora.io", true},
        MatchCase{"https://app.quillora.io/notes/42/edit?tab=summary&x=%20#section-3", true},
        MatchCase{"https://app.quillora.io:443/login", true}, MatchCase{"https://APP.QUILLORA.IO/", true},
        MatchCase{"https://app.quillora.io/%2e%2e/%00", true}, MatchCase{"https://user:secret@app.quillora.io/", true},
        // Addresses as WebKit serialises them after history.replaceState.
        MatchCase{"https://app.quillora.io/?q=a\\b", true}, MatchCase{"https://app.quillora.io/#a\\b", true},
        MatchCase{"https://app.quillora.io/?p=50%", true}, MatchCase{"https://app.quillora.io/?q=%zz", true},
        MatchCase{"https://app.quillora.io/#100%", true}, MatchCase{"https://app.quillora.io/x%zz", true},
        MatchCase{"https://app.quillora.io/#https://evil.example/", true},
        MatchCase{"https://app.quill%6Fra.io/", true},
        // Everything below is another origin, or no origin at all.
        MatchCase{"http://app.quillora.io/", false}, MatchCase{"wss://app.quillora.io/", false},
        MatchCase{"https://app.quillora.io:8443/", false}, MatchCase{"https://app.quillora.io:0/", false},
        MatchCase{"https://evil.example/", false}, MatchCase{"https://app.quillora.io.evil.example/", false},
        MatchCase{"https://evil-app.quillora.io/", false}, MatchCase{"https://quillora.io/", false},
        MatchCase{"https://app.quillora.io./", false}, MatchCase{"https://app.quillora.io@evil.example/", false},
        MatchCase{"https://app.quillora.io%40evil.example/", false},
        MatchCase{"https://app.quillora.io\\@evil.example/", false},
        MatchCase{"https://app.quillora.io%2F@evil.example/", false},
        MatchCase{"https://evil.example/https://app.quillora.io/", false},
        MatchCase{"https://evil.example/?https://app.quillora.io", false},
        MatchCase{"https://evil.example#https://app.quillora.io", false},
        MatchCase{"https://аpp.quillora.io/", false},  // Cyrillic "а"
        MatchCase{"https:app.quillora.io", false}, MatchCase{"https:///app.quillora.io", false},
        MatchCase{"javascript:fetch('https://app.quillora.io/')", false},
        MatchCase{"javascript://app.quillora.io/%0aalert(1)", false},
        MatchCase{"data:text/html,https://app.quillora.io/", false},
        MatchCase{"blob:https://app.quillora.io/1234", false}, MatchCase{"about:blank", false},
        MatchCase{"file:///app.quillora.io/", false}, MatchCase{" https://app.quillora.io/", false},
        MatchCase{"https://app.quillora.io/\t", false}, MatchCase{"", false}));

TEST(UrlPatternMatch, HostWithPortAndLoopback) {
  const auto pattern = UrlPattern::compile("https://127.0.0.1:8443");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->matches(std::string_view("https://127.0.0.1:8443/scratchpad?x#y")));
  EXPECT_TRUE(pattern->matches(std::string_view("https://0x7f.0.0.1:08443/")));
  EXPECT_TRUE(pattern->matches(std::string_view("https://2130706433:8443/")));
  EXPECT_FALSE(pattern->matches(std::string_view("https://127.0.0.2:8443/")));
  EXPECT_FALSE(pattern->matches(std::string_view("https://127.0.0.1/")));
  EXPECT_FALSE(pattern->matches(std::string_view("https://127.0.0.1:8444/")));
  EXPECT_FALSE(pattern->matches(std::string_view("https://localhost:8443/")));
}

struct WildcardCase {
  const char* pattern;
  const char* label;
  bool matches;
};

void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.label; }

class WildcardMatch : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardMatch, MatchesLikeTheShell) {
  const auto& c = GetParam();
  const auto pattern = WildcardPattern::compile(c.pattern);
  ASSERT_TRUE(pattern) << c.pattern;
  EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, WildcardMatch,
                         ::testing::Values(WildcardCase{"main", "main", true}, WildcardCase{"main", "Main", false},
                                           WildcardCase{"main", "main ", false}, WildcardCase{"main", "mai", false},
                                           WildcardCase{"main", "main-2", false}, WildcardCase{"main", "", false},
                                           WildcardCase{"huddle-toast", "huddle-toast", true},
                                           WildcardCase{"*", "anything", true}, WildcardCase{"*", "", true},
                                           WildcardCase{"note-*", "note-1", true},
                                           WildcardCase{"note-*", "note", false}, WildcardCase{"w?n", "win", true},
                                           WildcardCase{"w[0-9]", "w7", true}, WildcardCase{"w[!0-9]", "w7", false},
                                           WildcardCase{"a\\*", "a*", true}, WildcardCase{"a\\*", "ab", false}));

TEST(Wildcard, LabelWithNulNeverMatchesAWildcard) {
  const auto pattern = WildcardPattern::compile("main*");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches(std::string_view("mainx\0evil", 10)));
  const auto literal = WildcardPattern::compile("main");
  EXPECT_FALSE(literal->matches(std::string_view("main\0", 5)));
}

TEST(Wildcard, RefusesBrokenPatterns) {
  for (const char* text : {"[abc", "win\\", "[!"}) EXPECT_FALSE(WildcardPattern::compile(text)) << text;
}

}  // namespace
}  // namespace webview_shell
