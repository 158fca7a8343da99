#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cti::update {

// The release document of the update check.
struct UpdateInfo {
  std::string version;
  std::string download_url;
  std::optional<std::string> changelog_url;
  std::optional<std::string> notes;
};

// What the update check sends: the document, or a failure text.
using UpdateOutcome = std::variant<UpdateInfo, std::string>;

inline constexpr std::string_view k_user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) CorvaneCTI/1.4";
inline constexpr std::string_view k_accept = "application/json,text/plain,*/*";

// The release document's address on the release host `base_url` (scheme, host, optional port).
std::string release_endpoint(std::string_view base_url);

// One GET of `endpoint`, with 30 seconds for the response head and 30 more for the body: the
// release document, or the failure text for the user ("Update client failed: …", "Update
// check failed: …" with the client's error or "HTTP <code> <reason>", or "Invalid update
// response: error decoding response body" when the body cannot be read whole or is no document).
UpdateOutcome fetch_update(const std::string& endpoint);

} // namespace cti::update
