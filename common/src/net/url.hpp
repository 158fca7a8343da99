#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace cti::net {

enum class HostKind { none, domain, ipv4, ipv6 };

// An absolute URL split into its parts, normalised as the WHATWG URL Standard does for the
// parts below: scheme and host in lower case, international host names in their ASCII
// (punycode) form, IPv4 hosts in dotted-decimal form ("0x7f.1" is "127.0.0.1"), IPv6 hosts
// compressed and in brackets, the scheme's default port dropped, "." and ".." path segments
// resolved, and blanks and non-ASCII bytes of path, query and fragment percent-encoded.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host; // empty when the URL has none
  HostKind host_kind = HostKind::none;
  std::optional<std::uint16_t> port;   // absent when not given or the scheme's default
  std::string path;                    // "/" at least for web URLs
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  // The whole URL as text.
  std::string href() const;
};

// Parses `text` as an absolute URL (libcurl's URL parser with the WHATWG host rules above).
// Fails on a relative reference, a bad port, a host with forbidden characters, a host that
// looks like an IPv4 address but is out of range ("300.1.1.1", "1.2.3.256"), and an IPv6 zone.
Result<Url> parse_url(std::string_view text);

// A URL as it was given and what parse_url made of it. A road that reads the URL's parts at
// several steps parses it once, where the URL enters the road, and hands this down.
struct ParsedUrl {
  explicit ParsedUrl(std::string given) : text(std::move(given)), parts(parse_url(text)) {}

  std::string text;  // as given: what is requested, stored and printed
  Result<Url> parts; // or why the text is no absolute URL
};

// `value` as one path segment: every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~") and ":" percent-encoded, and "." or ".." wholly encoded, so the segment
// can neither end the path, start a query nor climb out of its folder.
std::string encode_path_segment(std::string_view value);

// An application/x-www-form-urlencoded body of `fields` in order: "name=value" pairs joined
// with "&", blanks as "+", every byte but letters, digits and "*-._" percent-encoded.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace cti::net
