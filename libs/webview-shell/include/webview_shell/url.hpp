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
  std::string host;      // lower case ASCII (IDNA applied, escapes decoded); empty without authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default port
  std::string path;      // "/" for an empty path of a special scheme
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Serialised form: scheme "://" [user[":" password] "@"] host [":" port] path ["?" q] ["#" f];
  // without an authority: scheme ":" path ...
  std::string href() const;
  bool has_authority = false;
};

// The scheme's default port for the special schemes (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL. Input with ASCII control characters, blanks or backslashes is refused
// rather than guessed at: page addresses come serialised from the web engine and carry none.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace webview_shell
