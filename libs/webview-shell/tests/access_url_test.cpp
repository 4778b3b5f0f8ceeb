#include <gtest/gtest.h>

#include "webview_shell/url.hpp"

namespace webview_shell {
namespace {

struct ParseCase {
  const char* input;
  bool ok;
  const char* scheme = "";
  const char* host = "";
  int port = -1;  // -1: none
  const char* path = "";
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ParseUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, ParsesOrRefuses) {
  const auto& c = GetParam();
  const auto url = parse_url(c.input);
  ASSERT_EQ(url.has_value(), c.ok) << (url ? url->href() : url.error());
  if (!c.ok) return;
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
  EXPECT_EQ(url->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(
        ParseCase{"https://app.quillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"HTTPS://APP.Quillora.IO/Path", true, "https", "app.quillora.io", -1, "/Path"},
        ParseCase{"https://app.quillora.io:443/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io:8443/x", true, "https", "app.quillora.io", 8443, "/x"},
        ParseCase{"http://app.quillora.io:80/", true, "http", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io:99999/", false},
        ParseCase{"https://app.quillora.io:-1/", false},
        ParseCase{"https://app.quillora.io:abc/", false},
        ParseCase{"https://user:pw@app.quillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io@evil.example/", true, "https", "evil.example", -1, "/"},
        ParseCase{"https://bücher.example/", true, "https", "xn--bcher-kva.example", -1, "/"},
        ParseCase{"https://app%2Equillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io%2F@evil.example/", true, "https", "evil.example", -1, "/"},
        ParseCase{"https://app%2Fquillora.io/", false},
        ParseCase{"https://[::1]:8443/", true, "https", "[::1]", 8443, "/"},
        ParseCase{"https://[5:]/", false},
        ParseCase{"https://app%ff.quillora.io/", false},
        ParseCase{"https://app\xff\xfe.quillora.io/", false},
        ParseCase{"https://\xc3/", false},
        ParseCase{"https://5%3a:443/", false},
        ParseCase{"https://app.quillora.io%3a443/", false},
        ParseCase{"javascript:alert(1)", true, "javascript", "", -1, "alert(1)"},
        ParseCase{"data:text/html,<b>x</b>", true, "data", "", -1, "text/html,<b>x</b>"},
        ParseCase{"https:app.quillora.io", false},
        ParseCase{"https:///app.quillora.io/", false},
        ParseCase{"https://app.quillora.io\\@evil.example/", false},
        ParseCase{"https://app.quil\nlora.io/", false},
        ParseCase{"https://app.quillora.io /", false},
        ParseCase{"", false},
        ParseCase{"app.quillora.io/", false},
        ParseCase{"/relative/path", false}));

TEST(Url, HrefRoundTrip) {
  const auto url = parse_url("https://app.quillora.io:8443/a/b?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://app.quillora.io:8443/a/b?x=1#frag");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(parse_url("https://app.quillora.io")->href(), "https://app.quillora.io/");
  // A path that begins with "//" once dot segments are gone must not turn into an authority.
  const auto odd = parse_url("ht:stp/..///evil.example/x");
  ASSERT_TRUE(odd);
  const auto again = parse_url(odd->href());
  ASSERT_TRUE(again) << odd->href();
  EXPECT_EQ(again->host, odd->host);
  EXPECT_EQ(again->path, odd->path);
  // Escapes in the user info stay escaped, so "/" in a user name cannot end the authority.
  const auto user = parse_url("x-app://us%2Fer:p%40ss@host.example:/p");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->username, "us%2Fer");
  EXPECT_EQ(user->password, "p%40ss");
  EXPECT_EQ(parse_url(user->href())->host, "host.example");
}

}  // namespace
}  // namespace webview_shell
