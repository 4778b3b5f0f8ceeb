/*
 * Splits an absolute address into the parts of a Url and joins them again. parse_url reads the
 * scheme first, because the rules for the host, the default port and the empty path depend on it,
 * then hands the text after "//" to parse_authority, and cuts the rest into path, query and
 * fragment. Scheme and host are normalised and a default port is dropped, while user info, path,
 * query and fragment are kept as written. Text that does not fit is refused with a message instead
 * of being repaired.
 */
#include "webview_shell/url.hpp"

#include <algorithm>

#include "url_host.hpp"

namespace webview_shell {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::expected<void, std::string> parse_port(std::string_view text, Url& url) {
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected("invalid port: " + std::string(text));
  if (text.empty()) return {};  // "host:" has no port
  unsigned long value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so value cannot overflow however many digits follow. Leading zeros
    // do no harm: "0080" is 80.
    if (value > 65535) return std::unexpected(std::string("port out of range"));
  }
  const auto port = static_cast<std::uint16_t>(value);
  if (default_port(url.scheme) != port) url.port = port;
  return {};
}

// user info "@" host ":" port, as the text between "//" and the path.
std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
  const bool special = is_special(url.scheme);
  const bool file = url.scheme == "file";
  std::string_view host_port = authority;
  // The last "@" ends the user info; a file address has none.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos && !file) {
    const std::string_view userinfo = authority.substr(0, at);
    // An address with user info needs a host for every scheme that reaches this point, even where
    // an empty host would otherwise be allowed.
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::unexpected(std::string("user info without a host"));
    // Just the first ":" separates: "u:p:q" gives the name "u" and the password "p:q". Without a
    // ":" the count is npos and the whole text is the name.
    const auto colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
  }
  // A ":" outside brackets ends the host.
  std::size_t host_end = std::string_view::npos;
  // The colons inside an IPv6 literal must not end the host: in "[::1]:8080" the scan stops at the
  // one after "]".
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size() && host_end == std::string_view::npos; ++i) {
    if (host_port[i] == '[') in_brackets = true;
    else if (host_port[i] == ']') in_brackets = false;
    else if (host_port[i] == ':' && !in_brackets) host_end = i;
  }
  const std::string_view host_text = host_port.substr(0, host_end);
  if (host_end != std::string_view::npos) {
    // A file address takes no port (its "C:" drive letters are not followed here).
    if (host_text.empty() || file) return std::unexpected("invalid host and port: " + std::string(host_port));
    if (auto port = parse_port(host_port.substr(host_end + 1), url); !port) return port;
  }
  if (!special) {
    auto host = detail::parse_opaque_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    return {};
  }
  if (host_text.empty()) {
    if (file) return {};
    return std::unexpected("URL of scheme " + url.scheme + " without a host");
  }
  auto host = detail::parse_special_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = (file && *host == "localhost") ? std::string() : std::move(*host);
  return {};
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Gives the scheme in lower case, or nothing if the text does not start with a letter, holds
// another character before the ":" or has no ":". One character is written for each one read;
// parse_url uses the length to find the rest of the text.
std::optional<std::string> url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text) {
    if (c == ':') return scheme;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (has_authority) {
    out += "//";
    // A password without a name is still written, as ":secret@", so that it reads back as a
    // password.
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
  // An empty query or fragment differs from an absent one: "a:b?" keeps its "?" here.
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty URL"));
  // A serialised address holds no blank or control character; browsers strip or encode them,
  // and we refuse them rather than repeat that repair.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::unexpected(std::string("URL contains a control character or blank"));
  }
  auto scheme = url_scheme(text);
  if (!scheme) return std::unexpected(std::string("URL without a scheme"));
  Url url;
  url.scheme = std::move(*scheme);
  // Skips the scheme and its ":".
  std::string_view rest = text.substr(url.scheme.size() + 1);
  const bool special = is_special(url.scheme);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // find_first_of gives npos when the authority runs to the end of the text; min turns that into
    // a length remove_prefix can take.
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    // Browsers read "\" as "/" in special addresses and refuse it in others' hosts: either way
    // the host would not be what the text seems to say.
    if (authority.find('\\') != std::string_view::npos)
      return std::unexpected(std::string("backslash before the path"));
    // Works on url.scheme, which must be set by now.
    if (auto parsed = parse_authority(authority, url); !parsed) return std::unexpected(parsed.error());
    url.has_authority = true;
    rest.remove_prefix(end);
  } else if (special) {
    return std::unexpected("URL of scheme " + url.scheme + " without \"//\"");
  }

  const auto query = rest.find('?');
  const auto hash = rest.find('#');
  // npos is the largest value, so a missing "?" or "#" drops out of the minimum.
  const auto path_end = std::min({query, hash, rest.size()});
  url.path = std::string(rest.substr(0, path_end));
  if (url.path.empty() && special) url.path = "/";
  if (hash != std::string_view::npos) url.fragment = std::string(rest.substr(hash + 1));
  // A "?" after the "#" belongs to the fragment. For "b?c#d" query is 1 and hash is 3, so the path
  // is "b", the query takes 3 - 1 - 1 = 1 character, "c", and the fragment is "d".
  if (query != std::string_view::npos && query < hash)
    url.query =
        std::string(rest.substr(query + 1, hash == std::string_view::npos ? std::string_view::npos : hash - query - 1));
  return url;
}

}  // namespace webview_shell
