#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::taxii {

// A listening address given as "IPv4:port" or "[IPv6]:port".
struct BindAddress {
  std::string host; // the address alone, as the socket layer takes it
  std::uint16_t port = 0;
  std::string canonical; // "127.0.0.1:8080", "[::1]:8080"
};

// Reads `text` as an IP socket address; host names are refused. Fails with "invalid --bind: "
// and the reason.
Result<BindAddress> parse_bind_address(std::string_view text);

} // namespace cti::taxii
