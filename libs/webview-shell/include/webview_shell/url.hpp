#pragma once
// Parsed absolute URL, as the access test and the window configuration need it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace webview_shell {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // as written (percent-escapes kept)
  std::string password;
  std::string host;                     // special schemes: ASCII, lower case, IPv6 in brackets; others: as written
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default port
  std::string path;                     // as written; "/" for an empty path of a special scheme
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Serialised form: scheme "://" [user[":" password] "@"] host [":" port] path ["?" q] ["#" f];
  // without an authority: scheme ":" path ...
  std::string href() const;
  bool has_authority = false;
};

// The scheme's default port for the special schemes (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The scheme an absolute address begins with, in lower case; none when it begins with none.
std::optional<std::string> url_scheme(std::string_view text);

// Parses an absolute URL. Scheme, host and port come out exactly as a browser parses them (hosts
// mapped to ASCII, numeric IPv4 forms and IPv6 literals in their serialised form, the default
// port dropped); path, query and fragment are kept as written, so anything a web engine
// serialises there is accepted. Spellings a browser would repair before the path are refused
// rather than guessed at: blanks and control characters anywhere, backslashes in the authority,
// and a special scheme not followed by exactly "//".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace webview_shell
