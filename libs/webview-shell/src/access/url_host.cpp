/*
 * Turns the host text of an address into one normal spelling, so that hosts can be compared as
 * strings. A text starting with "[" goes through the IPv6 parser and is written out again in short
 * form. Other hosts of special schemes are percent-decoded, mapped to ASCII, checked for forbidden
 * characters and, if their last label looks like a number, read as IPv4. That order matters, since
 * decoding and mapping can each produce characters that the later steps must see. Hosts of other
 * schemes are merely checked and escaped.
 */
#include "url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace webview_shell::detail {
namespace {

using Result = std::expected<std::string, std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, or -1 for another character; callers use it as the test as well.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps empty labels: "a." gives "a" and "". The result has at least one part, which parse_ipv4
// needs for back().
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Code points no host may hold; a domain may in addition hold no "%", control or DEL.
bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool forbidden_domain_char(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1f || c == '%' || u == 0x7f;
}

// Decodes once and copies a "%" without two hex digits as it is. "%2541" becomes "%41", and the
// "%" left over is then refused by forbidden_domain_char.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// piece is the next of the eight slots to fill, p the place in the text, and compress the slot
// after the "::", if there was one. Pieces are first stored from the left; those after the "::"
// move to the right end at the close.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  // Gives '\0' past the end, so looking ahead needs no bounds check. The text may hold a real
  // '\0', hence the separate end tests.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes up one slot itself, as it stands for at least one zero piece.
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // With a second "::" the lengths of the two gaps could not be told.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !end(p) && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end(p)) {
      // An IPv4 address in the last 32 bits: exactly four decimal parts without leading zeros.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits just read as hex are the first decimal part; go back and read them again as
      // decimal.
      p -= length;
      int numbers_seen = 0;
      while (!end(p)) {
        int part = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (end(p) || !is_digit(at(p))) return std::nullopt;
        while (!end(p) && is_digit(at(p))) {
          const int digit = at(p) - '0';
          // part is -1 before the first digit, so a lone "0" is accepted and a digit after a
          // leading "0" is not.
          if (part == -1) part = digit;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192 and 168 give 192 * 0x100 + 168 = 0xc0a8. The
        // piece is complete after the second and the fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end(p) && at(p) == ':') {
      ++p;
      // A single ":" at the end, as in "1:", lacks its piece. In "1::" another ":" follows and the
      // next round takes it as the gap.
      if (end(p)) return std::nullopt;
    } else if (!end(p)) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swaps the pieces after the gap to the end, last one first. For "::1" compress is 1 and piece
    // is 2, so one swap exchanges slots 1 and 7 and leaves 1 in the last slot.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is not shortened; the strict comparison below keeps
  // the first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i >= *compress && i < *compress + best) {
      // The piece before the run has already written its own ":", so one more is enough: "1:" and
      // ":" and "1" give "1::1". A run at the start has to write both.
      if (i == *compress) out += i == 0 ? "::" : ":";
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is written in any case, so a zero piece
      // gives "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result bracketed_ipv6(std::string_view input) {
  if (!input.ends_with(']')) return std::unexpected("unclosed IPv6 host: " + std::string(input));
  const auto address = parse_ipv6(input.substr(1, input.size() - 2));
  if (!address) return std::unexpected("invalid IPv6 host: " + std::string(input));
  return serialise_ipv6(*address);
}

// --- IPv4 ---------------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal with a leading "0", hexadecimal with "0x".
// Values past 2^32 are capped there; they are too large either way.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // "0x" with no digits after it counts as 0.
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The cap keeps the product within 64 bits for text of any length, and 2^32 still fails the
    // range check in parse_ipv4.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 32);
  }
  return value;
}

// Decides whether a host is an IPv4 address or a name. Once this says yes, a bad address is an
// error and does not fall back to being a name.
bool ends_in_number(std::string_view domain) {
  // The last label, not counting one empty label after a final ".".
  if (domain.ends_with('.') && domain.size() > 1) domain.remove_suffix(1);
  const auto dot = domain.rfind('.');
  const auto last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return ipv4_number(last).has_value();
}

Result parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("IPv4 host with more than four parts: " + std::string(domain));
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 host: " + std::string(domain));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("IPv4 part out of range: " + std::string(domain));
  const std::size_t n = numbers.size();
  // n is 1 to 4 here, so the limit runs from 2^32 for a single part down to 256 for the last of
  // four.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n))))
    return std::unexpected("IPv4 host out of range: " + std::string(domain));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

// --- IDNA ---------------------------------------------------------------------------------------

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opened at the first call and kept for the life of the process; callers must not close it. If
// opening fails, the null result is kept too and there is no second try.
const UIDNA* uts46() {
  // The options browsers use: nontransitional processing, bidi and joiner checks, no STD3 rules.
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaDeleter> made(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &error));
    return U_FAILURE(error) ? nullptr : std::move(made);
  }();
  return idna.get();
}

bool needs_idna(std::string_view domain) {
  if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return true;
  // A label beginning with "xn--" is Punycode and must be checked.
  for (std::size_t at = 0; at + 4 <= domain.size(); ++at)
    if ((at == 0 || domain[at - 1] == '.') && lower(domain[at]) == 'x' && lower(domain[at + 1]) == 'n' &&
        domain[at + 2] == '-' && domain[at + 3] == '-')
      return true;
  return false;
}

Result domain_to_ascii(const std::string& domain) {
  // Plain ASCII names map to themselves in lower case.
  if (!needs_idna(domain)) {
    std::string out(domain);
    std::ranges::transform(out, out.begin(), lower);
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::unexpected(std::string("IDNA is not available"));
  // Length checks and hyphen placement are left out on the web.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A guess at the size. If it is too small, ICU reports the length it needs and the second
  // attempt uses exactly that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Must be reset for each attempt: ICU functions return at once when they are handed a failure
    // code.
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Mapping problems are reported in info.errors while the error code may still say success, so
    // both have to be tested.
    if (U_FAILURE(error) || (info.errors & ~kIgnored) != 0) return std::unexpected("invalid host name: " + domain);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected("invalid host name: " + domain);
}

}  // namespace

Result parse_special_host(std::string_view input) {
  if (input.starts_with('[')) return bracketed_ipv6(input);
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Catches an empty input as well as a name of which the mapping leaves nothing.
  if (ascii->empty()) return std::unexpected(std::string("empty host"));
  // Tested after decoding and mapping, so that "a%2Fb", which decodes to "a/b", is refused.
  if (std::ranges::any_of(*ascii, forbidden_domain_char))
    return std::unexpected("host name with a forbidden character: " + *ascii);
  // Also after the mapping, which turns full-width digits into ASCII ones.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result parse_opaque_host(std::string_view input) {
  if (input.starts_with('[')) return bracketed_ipv6(input);
  if (std::ranges::any_of(input, forbidden_host_char))
    return std::unexpected("host with a forbidden character: " + std::string(input));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    // The byte 0xC3 becomes "%C3". A "%" already in the text is copied, so existing escapes are
    // not encoded twice.
    if (u < 0x20 || u > 0x7e) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace webview_shell::detail
