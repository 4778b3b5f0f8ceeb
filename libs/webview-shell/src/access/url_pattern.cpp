/*
 * Compiles an address pattern into eight components, each either "any" or a literal, and tests
 * addresses against them. compile splits the source text, fills in what it leaves open, refuses
 * syntax beyond plain text and a lone "*", and then brings protocol, host and port into the same
 * normal form that parse_url gives an address. Both sides must stay in step: a change to how
 * parse_url normalises a part needs the same change in compile. An address matches when all eight
 * components do.
 */
#include "webview_shell/url_pattern.hpp"

#include <algorithm>
#include <optional>

#include "url_host.hpp"

namespace webview_shell {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Components as written in the constructor string; absent ones stay nullopt.
struct RawComponents {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

// Cuts the source without judging the parts beyond the protocol and the brackets of an IPv6 host.
// Whether a component is absent or empty matters to compile, which picks the defaults from that.
std::expected<RawComponents, std::string> split_constructor_string(std::string_view source) {
  RawComponents raw;
  const auto colon = source.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::unexpected(std::string("pattern has no protocol: a relative pattern needs a base URL"));
  const std::string_view protocol = source.substr(0, colon);
  // "*" is accepted as the whole protocol, not as a piece of one: "http*" is refused by the loop.
  if (protocol != "*") {
    for (std::size_t i = 0; i < protocol.size(); ++i)
      if (!scheme_char(protocol[i], i == 0))
        return std::unexpected("invalid protocol in pattern: " + std::string(protocol));
  }
  raw.protocol = std::string(protocol);
  std::string_view rest = source.substr(colon + 1);

  // Fragment and query first: they end everything before them.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    raw.hash = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // Looked for after the "#" part is gone, so a "?" behind it stays in the hash: "/a?b#c?d" gives
  // the search "b" and the hash "c?d".
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    raw.search = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Without a "/" the whole rest is the authority and pathname stays unset, which compile turns
    // into "*".
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) raw.pathname = std::string(rest.substr(slash));
    // The last "@" ends the user info, as in parse_authority, so pattern and address agree on
    // where the host begins.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (const auto sep = userinfo.find(':'); sep != std::string_view::npos) {
        raw.username = std::string(userinfo.substr(0, sep));
        raw.password = std::string(userinfo.substr(sep + 1));
      } else {
        // password stays unset, so a pattern with a name alone accepts any password.
        raw.username = std::string(userinfo);
      }
    }
    // host_end at the end of the authority means that no port was written.
    std::size_t host_end = authority.size();
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::unexpected(std::string("unterminated IPv6 host in pattern"));
      // The colons of the IPv6 literal lie before the "]"; after it, just a port may follow.
      host_end = close + 1;
      if (host_end < authority.size() && authority[host_end] != ':')
        return std::unexpected(std::string("invalid text after IPv6 host in pattern"));
    } else if (const auto port_sep = authority.rfind(':'); port_sep != std::string_view::npos) {
      host_end = port_sep;
    }
    raw.hostname = std::string(authority.substr(0, host_end));
    // "host:" gives an empty port, the same as no port at all.
    if (host_end < authority.size()) raw.port = std::string(authority.substr(host_end + 1));
    // A host given without a port means the scheme's default port.
    if (!raw.port) raw.port = std::string();
  } else {
    // An address without "//" has no host, so the pattern asks for an empty one: "mailto:a" gives
    // the hostname "" and the pathname "a".
    raw.hostname = std::string();
    raw.pathname = std::string(rest);
  }
  return raw;
}

// Only literal text or a lone "*" is supported: named groups, regular expression groups,
// modifiers and escapes are refused instead of being taken as literals.
std::expected<UrlPattern::Component, std::string> literal_or_any(std::string_view name, std::string_view text) {
  if (text == "*") return UrlPattern::Component{true, {}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A ":" is refused where it would begin a group name, so "/:id" is an error while "/a:1" is
    // literal text.
    const bool group_name = c == ':' && i + 1 < text.size() &&
                            ((text[i + 1] >= 'a' && text[i + 1] <= 'z') || (text[i + 1] >= 'A' && text[i + 1] <= 'Z') ||
                             text[i + 1] == '_' || text[i + 1] == '$');
    if (c == '*' || c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+' || group_name)
      return std::unexpected("unsupported pattern syntax in " + std::string(name) + ": " + std::string(text));
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::unexpected("control character or blank in pattern " + std::string(name));
  }
  return UrlPattern::Component{false, std::string(text)};
}

// The hostname as a page address of the pattern's protocol would carry it.
std::expected<std::string, std::string> canonical_hostname(std::string_view host,
                                                           const UrlPattern::Component& protocol) {
  if (host.empty()) return std::string();
  // The schemes with a default port are the special ones, apart from "file", which has none and is
  // named here. With protocol "*" the host is read by the special rules. The literal must already
  // be in lower case.
  const bool special = protocol.any || default_port(protocol.literal) || protocol.literal == "file";
  auto parsed = special ? detail::parse_special_host(host) : detail::parse_opaque_host(host);
  if (!parsed) return std::unexpected("invalid host name in pattern: " + parsed.error());
  return parsed;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view source) {
  auto raw = split_constructor_string(source);
  if (!raw) return std::unexpected(raw.error());

  // Defaults for what the capability leaves open.
  if (!raw->search || raw->search->empty()) raw->search = "*";
  if (!raw->hash || raw->hash->empty()) raw->hash = "*";
  if (!raw->pathname || raw->pathname->empty() || *raw->pathname == "/") raw->pathname = "*";
  if (!raw->username) raw->username = "*";
  if (!raw->password) raw->password = "*";
  if (!raw->hostname) raw->hostname = "*";
  // The port is still unset here just for patterns without "//".
  if (!raw->port) raw->port = "*";

  UrlPattern pattern;
  pattern.source_ = std::string(source);
  struct Slot {
    std::string_view name;
    std::optional<std::string>* text;
    Component* out;
  };
  // The slots point into raw and pattern, which both outlive the loop. Each text holds a value by
  // now: the protocol comes from the split, the others from there or from the defaults above.
  const Slot slots[] = {
      {"protocol", &raw->protocol, &pattern.protocol_},
      {"username", &raw->username, &pattern.username_},
      {"password", &raw->password, &pattern.password_},
      {"hostname", &raw->hostname, &pattern.hostname_},
      {"port", &raw->port, &pattern.port_},
      {"pathname", &raw->pathname, &pattern.pathname_},
      {"search", &raw->search, &pattern.search_},
      {"hash", &raw->hash, &pattern.hash_},
  };
  for (const auto& slot : slots) {
    auto component = literal_or_any(slot.name, **slot.text);
    if (!component) return std::unexpected(component.error());
    *slot.out = std::move(*component);
  }

  // Has to come before the host and port steps, since default_port and the "file" test compare
  // lower-case names. parse_url lowers the scheme of an address in the same way.
  if (!pattern.protocol_.any) pattern.protocol_.literal = lower_ascii(pattern.protocol_.literal);
  if (!pattern.hostname_.any) {
    auto host = canonical_hostname(pattern.hostname_.literal, pattern.protocol_);
    if (!host) return std::unexpected(host.error());
    pattern.hostname_.literal = std::move(*host);
  }
  // An empty literal stands for the default port and is left alone.
  if (!pattern.port_.any && !pattern.port_.literal.empty()) {
    const std::string& text = pattern.port_.literal;
    // At most five digits, and at least one, keep std::stoul from throwing. Longer text is refused
    // even if it has mere leading zeros, such as "000080".
    if (text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
      return std::unexpected("invalid port in pattern: " + text);
    const unsigned long value = std::stoul(text);
    if (value > 65535) return std::unexpected("port out of range in pattern: " + text);
    if (!pattern.protocol_.any && default_port(pattern.protocol_.literal) == value) pattern.port_.literal.clear();
    else pattern.port_.literal = std::to_string(value);
  }
  return pattern;
}

// An absent port, query or fragment is tested as empty text. For the port this is the form compile
// gives to the scheme's default.
bool UrlPattern::matches(const Url& url) const {
  return protocol_.matches(url.scheme) && hostname_.matches(url.host) &&
         port_.matches(url.port ? std::to_string(*url.port) : std::string()) && username_.matches(url.username) &&
         password_.matches(url.password) && pathname_.matches(url.path) &&
         search_.matches(url.query.value_or(std::string())) && hash_.matches(url.fragment.value_or(std::string()));
}

// An address that parse_url refuses matches no pattern, not even one made up of "*" alone; the
// reason for the refusal is dropped.
bool UrlPattern::matches(std::string_view url) const {
  const auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace webview_shell
