#include "feeds/feed_parser.hpp"

#include "feeds/feed_formats.hpp"

namespace cti::feeds {

namespace {

// JSON Feed when the first character after white space (and a UTF-8 BOM) is "{", else XML.
bool looks_like_json(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  }
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '{';
}

Result<ParsedFeed> parse(std::string_view bytes, detail::Charset charset) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return fail("empty document");
  }
  if (looks_like_json(bytes)) {
    return detail::parse_json_feed(bytes);
  }
  return detail::parse_xml_feed(bytes, charset);
}

} // namespace

Result<ParsedFeed> parse_feed(std::string_view bytes) { return parse(bytes, detail::Charset::from_document); }

Result<ParsedFeed> parse_feed_text(std::string_view text) { return parse(text, detail::Charset::utf8); }

} // namespace cti::feeds
