/*
 * Parses absolute URLs by handing cleaned-up text to libcurl's URL API and then reworking the host
 * by WHATWG rules: ICU's UTS #46 mapping to ASCII, lower case, and IPv4 reading of hosts whose
 * last label is a number. Path, query and fragment from libcurl are percent-encoded with a
 * character set for each part, and Url::href joins the parts back into text. parse_url loads
 * libcurl before any URL call. encode_path_segment and form_urlencode build text independently of
 * parsing and share one upper-case hex escape.
 */
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include "net/curl_library.hpp"
#include "text/ascii.hpp"
#include "util/handle.hpp"

namespace cti::net {

namespace {

// The match is case-sensitive, so both callers pass an already lower-cased scheme.
bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> k_special = {"http", "https", "ftp", "ws", "wss", "file"};
  return std::find(k_special.begin(), k_special.end(), scheme) != k_special.end();
}

// The input clean-up that precedes parsing: leading and trailing C0 controls and spaces go,
// tabs and line breaks anywhere go, and in a special URL "\" before the query is "/".
std::string prepare_input(std::string_view text) {
  // Every byte up to 0x20 counts, so NUL, other C0 controls and the space are trimmed alike; DEL
  // and non-ASCII bytes are not.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_c0_or_space(text.back())) {
    text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Tab, LF and CR are removed anywhere in the text, not only at the ends.
    if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  const auto colon = out.find(':');
  if (colon != std::string::npos && is_special_scheme(text::to_lower_ascii(std::string_view(out).substr(0, colon)))) {
    // The min of two npos values is npos, so with neither '?' nor '#' the whole string is
    // rewritten. Query and fragment keep their backslashes, as "?e\f" in the tests shows.
    const auto end = std::min(out.find('?'), out.find('#'));
    std::replace(out.begin(), end == std::string::npos ? out.end() : out.begin() + static_cast<std::ptrdiff_t>(end),
                 '\\', '/');
  }
  return out;
}

// An IPv4 number part: decimal, "0x" hexadecimal or "0" octal; nothing when it is not one.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part, as between the dots of "1..2", is no number.
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // The "0x" test comes first. "0x" alone leaves no digits and yields 0, which is why "example.0x"
  // counts as ending in a number.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Hex letters in a decimal or octal part, or 8 and 9 in octal, make it no number; "example"
    // fails at its first letter, 'e', worth 14.
    if (digit >= radix) {
      return std::nullopt;
    }
    // Anything past 2^32 fails later; stop growing so the value cannot wrap.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// One empty label after a trailing dot is dropped, so "1.2.3.4." has four parts. split always
// returns at least one piece, so the result is never empty.
std::vector<std::string_view> ipv4_parts(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.size() > 1 && parts.back().empty()) {
    parts.pop_back();
  }
  return parts;
}

// A host whose last label is a number is an IPv4 address or nothing at all.
bool ends_in_a_number(std::string_view host) {
  const auto parts = ipv4_parts(host);
  const std::string_view last = parts.back();
  // An all-digit label counts even when it is no valid number, such as octal "09", so the host
  // goes to parse_ipv4 and is rejected rather than kept as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto parts = ipv4_parts(host);
  // At most four parts are allowed, so "1.2.3.4.5" fails here.
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  // Leading part i goes into byte 3-i: (127 << 24) + 1 is 0x7F000001, printed as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

using Idna = Handle<UIDNA, uidna_close>;

// International host names to ASCII by UTS #46, with the options the WHATWG standard uses.
Result<std::string> domain_to_ascii(std::string_view host) {
  // The ICU object is opened once, on first use, and kept for the process. If opening fails, the
  // program aborts instead of returning an error.
  static const Idna idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    Idna created(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) {
      fmt::print(stderr, "internal error: ICU IDNA unavailable: {}\n", u_errorName(status));
      std::abort();
    }
    return created;
  }();
  // Longer hosts would not fit ICU's int32 length arguments, so they are rejected before any call.
  if (host.size() > INT32_MAX / 2) {
    return fail("invalid international domain name");
  }
  // ICU writes into this buffer and returns the real length, which the resize below uses to trim
  // it.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<std::int32_t>(host.size()),
                                                     out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  // Hyphen placement and DNS length limits are not checked by the standard's parser.
  constexpr std::uint32_t k_ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~k_ignored) != 0) {
    return fail("invalid international domain name");
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Percent-encodes controls, non-ASCII bytes and the characters in `extra`.
std::string percent_encode(std::string_view s, std::string_view extra) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL and every byte above it are encoded along with the controls, so UTF-8 "ü" becomes
    // "%C3%BC". No caller passes '%' in `extra`, so escapes already present stay as they are.
    if (byte < 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

Result<void> set_host(Url& url, std::string host) {
  // An empty host leaves host and host_kind at their defaults.
  if (host.empty()) {
    return {};
  }
  // A bracketed host is an IPv6 literal and is only lower-cased here. Its compressed form, such as
  // "[::1]" from "[0:0::1]", comes from libcurl.
  if (host.front() == '[') {
    url.host = text::to_lower_ascii(host);
    url.host_kind = HostKind::ipv6;
    return {};
  }
  // The IDNA result is plain ASCII but may still end in a number, so it goes through the checks
  // below like any other host.
  if (!is_ascii(host)) {
    TRY_ASSIGN(host, domain_to_ascii(host));
  }
  host = text::to_lower_ascii(host);
  // Only hosts whose last label is numeric are tried as IPv4, so "1.2.3.4.example" stays a domain
  // while "1.2.3.4.5" must parse as IPv4 and fails.
  if (ends_in_a_number(host)) {
    auto address = parse_ipv4(host);
    if (!address) {
      return fail("invalid IPv4 address");
    }
    url.host = std::move(*address);
    url.host_kind = HostKind::ipv4;
    return {};
  }
  url.host = std::move(host);
  url.host_kind = HostKind::domain;
  return {};
}

} // namespace

std::string Url::href() const {
  std::string out = scheme + "://";
  // The "@" is written when either credential is present, and a password without a username gives
  // ":pw@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += "@";
  }
  out += host;
  // port is only set when it differs from the scheme's default, so "a.b:80" on http comes back as
  // "a.b".
  if (port) {
    out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

Result<Url> parse_url(std::string_view text) {
  // libcurl must be loaded before lib.url() or any other URL call, and a load failure is returned
  // as is.
  TRY(curl::load());
  const curl::Library& lib = curl::library();
  const std::string input = prepare_input(text);
  curl::Url handle(lib.url());
  if (!handle) {
    return fail("out of memory parsing a URL");
  }
  // CURLU_NON_SUPPORT_SCHEME accepts schemes libcurl cannot fetch, such as ftp here.
  // CURLU_ALLOW_SPACE lets blanks through for percent_encode to escape later. No default scheme is
  // given, so relative text such as "/relative/path" fails here.
  const CURLUcode rc =
      lib.url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) {
    return fail(lib.url_strerror(rc));
  }
  // libcurl keeps an IPv6 zone id as its own part; any zone at all rejects the URL.
  if (curl::url_part(handle.get(), CURLUPART_ZONEID)) {
    return fail("invalid IPv6 address");
  }
  Url url;
  url.scheme = text::to_lower_ascii(curl::url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.username = curl::url_part(handle.get(), CURLUPART_USER).value_or("");
  url.password = curl::url_part(handle.get(), CURLUPART_PASSWORD).value_or("");
  TRY(set_host(url, curl::url_part(handle.get(), CURLUPART_HOST).value_or("")));
  // With CURLU_NO_DEFAULT_PORT, a port equal to the scheme's default is not reported. Ports above
  // 65535 already fail at url_set, as "a.b:99999" shows, so the cast does not truncate.
  if (auto port = curl::url_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    url.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
  }
  // Each part gets its own set of extra bytes to escape, and the query escapes the single quote
  // only for special schemes.
  url.path = percent_encode(curl::url_part(handle.get(), CURLUPART_PATH).value_or(""), " \"<>`{}");
  if (auto query = curl::url_part(handle.get(), CURLUPART_QUERY)) {
    url.query = percent_encode(*query, is_special_scheme(url.scheme) ? " \"<>'" : " \"<>");
  }
  if (auto fragment = curl::url_part(handle.get(), CURLUPART_FRAGMENT)) {
    url.fragment = percent_encode(*fragment, " \"<>`");
  }
  return url;
}

namespace {

bool is_alnum_ascii(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_escaped(std::string& out, char c) {
  // Upper-case hex, as "%2F" and "%C3%A9" in the expected outputs show.
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += k_hex[byte >> 4];
  out += k_hex[byte & 0x0F];
}

std::string form_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Only letters, digits and "*-._" pass through, so '~' and '+' are escaped and "*-._~+"
    // becomes "*-._%7E%2B".
    if (is_alnum_ascii(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

} // namespace

std::string encode_path_segment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Only exactly "." or ".." is encoded whole; "..." is kept because it cannot act as a dot
  // segment.
  const bool dots_only = value == "." || value == "..";
  for (const char c : value) {
    // ':' is kept so IPv6 values like "2001:db8::1" stay as written, while '/' and '?' are
    // escaped, so "../x?y" cannot add segments or start a query.
    const bool keep = !dots_only && (is_alnum_ascii(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':');
    if (keep) {
      out += c;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // '&' goes only between fields, and an empty list yields an empty body.
    if (!out.empty()) {
      out += '&';
    }
    out += form_component(name);
    out += '=';
    out += form_component(value);
  }
  return out;
}

} // namespace cti::net
