#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace cti::extractor {

// The character encoding an HTML page names for itself in its first 1024 bytes (<meta charset>,
// or <meta http-equiv="Content-Type" content="...; charset=...">), found as browsers look for
// it before they decode the page; none when it names none.
std::optional<std::string> meta_charset(std::string_view page);

// The text of the HTML page `response` holds: decoded from the charset its Content-Type names,
// else from the one the page names itself (meta_charset), else read as UTF-8.
std::string page_text(const net::Response& response);

} // namespace cti::extractor
