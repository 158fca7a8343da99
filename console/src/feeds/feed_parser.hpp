#pragma once

#include <string_view>

#include "feeds/feed.hpp"
#include "util/error.hpp"

namespace cti::feeds {

// Parses an RSS 0.9x/1.0/2.0, Atom 0.3/1.0 or JSON Feed 1.0/1.1 document from its raw bytes; the
// format is recognised from the content and the character encoding from the document (BOM, XML
// declaration, else UTF-8). Slightly broken XML is recovered; a document that is not a feed fails.
Result<ParsedFeed> parse_feed(std::string_view bytes);

// The same for a document already decoded to UTF-8 text: an encoding named by its XML declaration
// is ignored.
Result<ParsedFeed> parse_feed_text(std::string_view text);

} // namespace cti::feeds
