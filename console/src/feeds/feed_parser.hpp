#pragma once

#include <string_view>

#include "feeds/feed.hpp"
#include "util/error.hpp"

namespace cti::feeds {

// Parses an RSS 0.9x/1.0/2.0, Atom 0.3/1.0 or JSON Feed 1.0/1.1 document from its raw bytes; the
// format is recognised from the content. The bytes are decoded by `charset` when it names an
// encoding ICU knows (the charset of the HTTP response, which overrides what the document says of
// itself), else by the document's byte-order mark, else by its XML declaration, else as UTF-8.
// Slightly broken XML is recovered; a document that is not a feed fails.
Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view charset = {});

} // namespace cti::feeds
