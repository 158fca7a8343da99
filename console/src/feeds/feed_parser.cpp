#include "feeds/feed_parser.hpp"

#include "feeds/feed_formats.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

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

void make_valid(std::string& text) {
  if (!text::is_valid_utf8(text)) {
    text = text::to_valid_utf8(text);
  }
}

void make_valid(std::optional<std::string>& text) {
  if (text) {
    make_valid(*text);
  }
}

Result<ParsedFeed> parse(std::string_view bytes, detail::Charset charset) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return detail::not_a_feed("empty document");
  }
  if (looks_like_json(bytes)) {
    return detail::parse_json_feed(bytes).map(detail::with_valid_utf8);
  }
  return detail::parse_xml_feed(bytes, charset);
}

} // namespace

namespace detail {

ParsedFeed with_valid_utf8(ParsedFeed feed) {
  make_valid(feed.title);
  for (FeedEntry& entry : feed.entries) {
    make_valid(entry.id);
    make_valid(entry.title);
    make_valid(entry.summary);
    make_valid(entry.content);
    for (Link& link : entry.links) {
      make_valid(link.href);
      make_valid(link.rel);
      make_valid(link.type);
    }
    for (Person& author : entry.authors) {
      make_valid(author.name);
    }
  }
  return feed;
}

} // namespace detail

Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view charset) {
  if (text::iequals_ascii(charset, "utf-8") || text::iequals_ascii(charset, "utf8")) {
    return parse(bytes, detail::Charset::utf8); // ill-formed bytes are repaired as they are read
  }
  if (!charset.empty()) {
    if (const auto decoded = detail::to_utf8(bytes, std::string(charset).c_str(), false)) {
      return parse(*decoded, detail::Charset::utf8);
    }
  }
  return parse(bytes, detail::Charset::from_document);
}

} // namespace cti::feeds
