#pragma once

#include <optional>
#include <string>
#include <string_view>

// What every request of the TAXII server shares, and the bearer-key check.
namespace cti::taxii {

// What every request of a server shares; never changed while it serves.
struct TaxiiState {
  std::string db_path;                // the database the objects route opens
  std::optional<std::string> api_key; // the bearer key; none means open access
  std::string base_url;               // "http://" and the --bind text as written
};

// True when a request with the first `authorization` header value (none when it has none) may
// pass: always without a key; otherwise the value, without the blanks and tabs around it, holds
// only tab and visible ASCII and is "Bearer " or "bearer " followed by exactly the key (compared
// in constant time).
bool check_bearer_auth(std::optional<std::string_view> authorization, std::optional<std::string_view> key);

} // namespace cti::taxii
