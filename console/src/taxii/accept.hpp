#pragma once

#include <span>
#include <string_view>

// Whether a request's Accept header admits what the TAXII server answers.
namespace cti::taxii {

// True when the Accept field values `accept` (every Accept line of a request, in order; none
// when it has none) admit the server's answers: a range with a weight above 0 that is "*/*",
// "application/*", "application/taxii+json" without a version or with version 2.1, or
// "application/json", where the most specific range that names a media type gives its weight.
// Elements that cannot be read as media ranges are passed over, and a header without any range
// is read as none.
bool accepts_taxii(std::span<const std::string_view> accept);

} // namespace cti::taxii
