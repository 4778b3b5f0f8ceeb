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
  const char* query = nullptr;  // nullptr: none
  const char* fragment = nullptr;
};

std::optional<std::string> text_or_none(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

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
  EXPECT_EQ(url->query, text_or_none(c.query));
  EXPECT_EQ(url->fragment, text_or_none(c.fragment));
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
        ParseCase{"https://app.quillora.io:99999/", false}, ParseCase{"https://app.quillora.io:-1/", false},
        ParseCase{"https://app.quillora.io:abc/", false},
        ParseCase{"https://user:pw@app.quillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io@evil.example/", true, "https", "evil.example", -1, "/"},
        ParseCase{"https://bücher.example/", true, "https", "xn--bcher-kva.example", -1, "/"},
        ParseCase{"https://app%2Equillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://app.quillora.io%2F@evil.example/", true, "https", "evil.example", -1, "/"},
        ParseCase{"https://app%2Fquillora.io/", false},
        ParseCase{"https://[::1]:8443/", true, "https", "[::1]", 8443, "/"}, ParseCase{"https://[5:]/", false},
        ParseCase{"https://app%ff.quillora.io/", false}, ParseCase{"https://app\xff\xfe.quillora.io/", false},
        ParseCase{"https://\xc3/", false}, ParseCase{"https://5%3a:443/", false},
        ParseCase{"https://app.quillora.io%3a443/", false},
        ParseCase{"javascript:alert(1)", true, "javascript", "", -1, "alert(1)"},
        ParseCase{"data:text/html,<b>x</b>", true, "data", "", -1, "text/html,<b>x</b>"},
        ParseCase{"https:app.quillora.io", false}, ParseCase{"https:///app.quillora.io/", false},
        ParseCase{"https://app.quillora.io\\@evil.example/", false}, ParseCase{"https://app.quil\nlora.io/", false},
        ParseCase{"https://app.quillora.io /", false}, ParseCase{"", false}, ParseCase{"app.quillora.io/", false},
        ParseCase{"/relative/path", false},
        // Whatever a web engine serialises after the host is taken as written: stray "%",
        // backslashes in query and fragment, "?" and "#" inside the fragment.
        ParseCase{"https://app.quillora.io/?q=a\\b", true, "https", "app.quillora.io", -1, "/", "q=a\\b"},
        ParseCase{"https://app.quillora.io/#a\\b", true, "https", "app.quillora.io", -1, "/", nullptr, "a\\b"},
        ParseCase{"https://app.quillora.io/?p=50%", true, "https", "app.quillora.io", -1, "/", "p=50%"},
        ParseCase{"https://app.quillora.io/?q=%zz", true, "https", "app.quillora.io", -1, "/", "q=%zz"},
        ParseCase{"https://app.quillora.io/#100%", true, "https", "app.quillora.io", -1, "/", nullptr, "100%"},
        ParseCase{"https://app.quillora.io/x%zz", true, "https", "app.quillora.io", -1, "/x%zz"},
        ParseCase{"https://app.quillora.io?#", true, "https", "app.quillora.io", -1, "/", "", ""},
        ParseCase{"https://app.quillora.io/a?b#c?d#e", true, "https", "app.quillora.io", -1, "/a", "b", "c?d#e"},
        ParseCase{"https://app.quillora.io/\xc3\xa4/%", true, "https", "app.quillora.io", -1, "/\xc3\xa4/%"},
        // Hosts and ports as browsers read them: numeric IPv4 forms, IPv6 in its shortest form,
        // escapes and IDNA mappings in names, leading zeros in ports.
        ParseCase{"https://0x7f.1/", true, "https", "127.0.0.1", -1, "/"},
        ParseCase{"https://2130706433:8443/", true, "https", "127.0.0.1", 8443, "/"},
        ParseCase{"https://0177.0.0.01./", true, "https", "127.0.0.1", -1, "/"}, ParseCase{"https://1.2.3.4.5/", false},
        ParseCase{"https://256.0.0.1/", false}, ParseCase{"https://1.2.3.08/", false},
        ParseCase{"https://app.0x/", false}, ParseCase{"https://[0:0:0:0:0:0:0:1]/", true, "https", "[::1]", -1, "/"},
        ParseCase{"https://[1:0:0:2:0:0:0:3]/", true, "https", "[1:0:0:2::3]", -1, "/"},
        ParseCase{"https://[::FFFF:192.168.0.1]/", true, "https", "[::ffff:c0a8:1]", -1, "/"},
        ParseCase{"https://[::1.2.3.04]/", false}, ParseCase{"https://[1::2::3]/", false},
        ParseCase{"https://APP.%51uillora.io:0443/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://\xef\xbc\xa1pp.quillora.io/", true, "https", "app.quillora.io", -1, "/"},
        ParseCase{"https://xn--bcher-kva.example/", true, "https", "xn--bcher-kva.example", -1, "/"},
        ParseCase{"https://xn--a.example/", false},
        ParseCase{"https://a_b!$.example/", true, "https", "a_b!$.example", -1, "/"},
        ParseCase{"https://app.quillora.io./", true, "https", "app.quillora.io.", -1, "/"},
        ParseCase{"https://ex%25ample/", false}, ParseCase{"https://a:b:c/", false},
        ParseCase{"https://app.quillora.io:80x/", false}, ParseCase{"https://user@/", false},
        ParseCase{"https://:443/", false},
        // Other schemes keep their host as written; "localhost" is no host for files.
        ParseCase{"x-app://Host.Example:80/p", true, "x-app", "Host.Example", 80, "/p"},
        ParseCase{"x-app://h\xc3\xa9st/", true, "x-app", "h%C3%A9st", -1, "/"},
        ParseCase{"x-app:///p", true, "x-app", "", -1, "/p"}, ParseCase{"x-app://:80/", false},
        ParseCase{"x-app://a<b/", false}, ParseCase{"file://localhost/etc", true, "file", "", -1, "/etc"},
        ParseCase{"file://host:80/", false},
        // Spellings a browser repairs before the path are refused, not repaired.
        ParseCase{"https:/app.quillora.io/", false}, ParseCase{"https:\\\\app.quillora.io/", false},
        ParseCase{"https://app.quillora.io\\", false}, ParseCase{"https://app.quillora.io/\r\n", false}));

TEST(UrlScheme, LowerCaseSchemeOrNone) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"QUILLORA:open", "quillora"}, {"quillora://open/x", "quillora"},
      {"A+.-9:", "a+.-9"},           {"quillora", std::nullopt},
      {":x", std::nullopt},          {"1x:y", std::nullopt},
      {"a b:c", std::nullopt},       {"", std::nullopt},
      {"/a:b", std::nullopt}};
  for (const auto& [text, scheme] : cases) EXPECT_EQ(url_scheme(text), scheme) << text;
}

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
