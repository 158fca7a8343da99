#pragma once

#include <string>
#include <string_view>

// The reason phrases of HTTP status codes: one table for the client's messages and the TAXII
// server's status lines.
namespace cti::net {

// The standard reason phrase of `status`, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "404 Not Found": the code, a blank and its reason phrase.
std::string status_text(long status);

} // namespace cti::net
