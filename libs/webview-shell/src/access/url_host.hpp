#pragma once
// Host parsing as browsers do it (the URL standard's host parser): the access test compares
// hosts, so a host must come out exactly as the web engine serialises it.
#include <expected>
#include <string>
#include <string_view>

namespace webview_shell::detail {

// Host of a special scheme (http, https, ws, wss, ftp, file): percent-decoded, mapped to ASCII
// (IDNA, UTS #46), lower case; numeric IPv4 forms ("0x7f.1") become dotted decimal and IPv6
// literals their shortest form, in brackets. Empty input is an error.
std::expected<std::string, std::string> parse_special_host(std::string_view input);

// Host of any other scheme: kept as written except that bytes outside printable ASCII are
// percent-encoded; an IPv6 literal is parsed and serialised as above. Empty input gives "".
std::expected<std::string, std::string> parse_opaque_host(std::string_view input);

}  // namespace webview_shell::detail
