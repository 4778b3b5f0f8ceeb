#include "webview_shell/url.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace webview_shell {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct CharsDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool dns_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host;
    if (port) out += ':' + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";  // else the path would read back as an authority
  }
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty URL"));
  // Control characters, blanks and backslashes are where URL parsers disagree with each other;
  // a serialised page address carries none of them.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\')
      return std::unexpected(std::string("URL contains a control character, blank or backslash"));
  }
  // GUri wants a C string; one buffer per thread saves an allocation per call.
  thread_local std::string owned;
  owned.assign(text);
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(
      owned.c_str(),
      // Escapes stay as written in user info, path, query and fragment; a DNS host is decoded.
      static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED),
      &raw_error));
  if (!uri) {
    std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    return std::unexpected(std::string(error ? error->message : "invalid URL"));
  }

  Url url;
  url.scheme = lower_ascii(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  url.has_authority = host != nullptr;
  if (host != nullptr && *host != '\0') {
    const std::string_view h = host;
    if (h.find(':') != std::string_view::npos) {
      // Only a bracketed IPv6 literal may hold ":" (an escaped ":" in a name must not pass).
      const std::string lowered = lower_ascii(h);
      if (!std::ranges::all_of(lowered, ipv6_char) || !g_hostname_is_ip_address(host))
        return std::unexpected("invalid IPv6 host: " + lowered);
      url.host = '[' + lowered + ']';
    } else {
      url.host = lower_ascii(h);
      // Plain ASCII names need no IDNA mapping beyond lower case.
      if (!std::ranges::all_of(url.host, dns_host_char)) {
        // g_hostname_to_ascii reads past the end of invalid UTF-8 (a decoded "%ff" in the host).
        if (!g_utf8_validate_len(host, h.size(), nullptr))
          return std::unexpected(std::string("host name is not valid UTF-8"));
        std::unique_ptr<gchar, CharsDeleter> ascii(g_hostname_to_ascii(host));
        if (!ascii) return std::unexpected("invalid host name: " + std::string(h));
        url.host = lower_ascii(ascii.get());
      }
      if (!std::ranges::all_of(url.host, dns_host_char))
        return std::unexpected("host name with a forbidden character: " + url.host);
    }
  }
  if (is_special(url.scheme) && url.scheme != "file" && url.host.empty())
    return std::unexpected("URL of scheme " + url.scheme + " without a host");

  if (const char* user = g_uri_get_user(uri.get())) url.username = user;
  if (const char* password = g_uri_get_password(uri.get())) url.password = password;

  const gint port = g_uri_get_port(uri.get());
  if (port >= 0) {
    if (port > 65535) return std::unexpected(std::string("port out of range"));
    const auto p = static_cast<std::uint16_t>(port);
    if (default_port(url.scheme) != p) url.port = p;
  }

  url.path = g_uri_get_path(uri.get());
  if (url.path.empty() && is_special(url.scheme)) url.path = "/";
  if (const char* query = g_uri_get_query(uri.get())) url.query = query;
  if (const char* fragment = g_uri_get_fragment(uri.get())) url.fragment = fragment;
  return url;
}

}  // namespace webview_shell
