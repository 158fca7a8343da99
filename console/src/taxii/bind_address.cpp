/*
 * Parses a --bind value into host, port and a canonical form: the last colon splits off the port,
 * brackets select IPv6, and the host is checked and normalized by a round trip through inet_pton
 * and inet_ntop.
 */
#include "taxii/bind_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <optional>

#include <fmt/format.h>

namespace cti::taxii {

namespace {

Result<BindAddress> invalid(std::string_view text) {
  return fail(fmt::format("invalid --bind: invalid socket address syntax: '{}' (expected an IPv4 address and a port, "
                          "such as 127.0.0.1:8080, or an IPv6 address in brackets and a port, such as [::1]:8080)",
                          text));
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  // More than five digits always exceeds 65535, and the length cap also keeps `value` from
  // overflowing.
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

} // namespace

Result<BindAddress> parse_bind_address(std::string_view text) {
  // The last colon is used because IPv6 hosts contain colons: "[::1]:8080" splits into "[::1]" and
  // "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return invalid(text);
  }
  const auto port = read_port(text.substr(colon + 1));
  std::string_view host = text.substr(0, colon);
  if (!port) {
    return invalid(text);
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
  }
  const std::string address(host);
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> written{};
  // An unbracketed IPv6 host is read as IPv4 and fails, as does any host name.
  const int family = bracketed ? AF_INET6 : AF_INET;
  if (::inet_pton(family, address.c_str(), bytes.data()) != 1 ||
      ::inet_ntop(family, bytes.data(), written.data(), written.size()) == nullptr) {
    return invalid(text);
  }
  // The round trip gives the canonical text, so "[0:0::1]:80" becomes "[::1]:80".
  const std::string canonical_host = written.data();
  return BindAddress{canonical_host, *port,
                     bracketed ? fmt::format("[{}]:{}", canonical_host, *port)
                               : fmt::format("{}:{}", canonical_host, *port)};
}

} // namespace cti::taxii
