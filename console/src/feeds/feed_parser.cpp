#include "feeds/feed_parser.hpp"

#include "extractor/wrap_hints.hpp"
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

void drop_wrap_characters(std::optional<std::string>& text) {
  if (text && extractor::holds_wrap_characters(*text)) {
    text = extractor::without_wrap_characters(*text);
  }
}

void drop_wrap_hints(std::optional<std::string>& html) {
  if (html) {
    extractor::remove_wrap_hints(*html);
  }
}

// Wrap hints draw nothing in any text of the feed, which the feed's own text stands in for a page
// that cannot be read: titles and names lose the characters, the markup of summaries and bodies
// every hint (a <wbr>, the characters, their references).
ParsedFeed without_wrap_hints(ParsedFeed feed) {
  drop_wrap_characters(feed.title);
  for (FeedEntry& entry : feed.entries) {
    drop_wrap_characters(entry.title);
    drop_wrap_hints(entry.summary);
    drop_wrap_hints(entry.content);
    for (Person& author : entry.authors) {
      author.name = extractor::without_wrap_characters(author.name);
    }
  }
  return feed;
}

Result<ParsedFeed> parse(std::string_view bytes, detail::Charset charset) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return detail::not_a_feed("empty document");
  }
  if (looks_like_json(bytes)) {
    return detail::parse_json_feed(bytes).map(detail::with_valid_utf8).map(without_wrap_hints);
  }
  return detail::parse_xml_feed(bytes, charset).map(without_wrap_hints);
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
