/*
 * Reads a JSON Feed document with nlohmann::json into the same ParsedFeed the XML side gives. The
 * document is parsed without exceptions and recognised by its version string or an items array.
 * Each object item becomes a FeedEntry whose strings are trimmed and whose url and external_url
 * become links.
 */
#include <nlohmann/json.hpp>

#include "feeds/feed_formats.hpp"
#include "text/utf8.hpp"

namespace cti::feeds::detail {

namespace {

using nlohmann::json;

// A member that is a string, trimmed; none for anything else.
std::optional<std::string> string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  // get_ref reads the stored string in place before trimming copies it.
  return trimmed(it->get_ref<const std::string&>());
}

std::optional<time::TimePoint> time_member(const json& object, const char* key) {
  const auto text = string_member(object, key);
  // An absent or non-string member gives none; otherwise the result is whatever parse_datetime
  // makes of the text.
  return text ? time::parse_datetime(*text) : std::nullopt;
}

void add_authors(const json& item, FeedEntry& entry) {
  const auto add = [&](const json& author) {
    if (author.is_object()) {
      // Authors that are no object, or whose name is missing, not a string or empty after
      // trimming, are skipped.
      if (auto name = string_member(author, "name"); name && !name->empty()) {
        entry.authors.push_back(Person{std::move(*name)});
      }
    }
  };
  if (const auto it = item.find("authors"); it != item.end() && it->is_array()) {
    for (const auto& author : *it) {
      add(author);
    }
  }
  // The singular "author" is read only when "authors" yielded no named author, so "authors" wins
  // whenever it gives any.
  if (const auto it = item.find("author"); it != item.end() && entry.authors.empty()) {
    add(*it); // JSON Feed 1.0
  }
}

FeedEntry read_item(const json& item) {
  FeedEntry entry;
  if (const auto it = item.find("id"); it != item.end()) {
    if (it->is_string()) {
      entry.id = trimmed(it->get_ref<const std::string&>());
    } else if (it->is_number()) {
      // dump writes the number as its JSON text: 42 becomes "42".
      entry.id = it->dump(); // 1.0 feeds sometimes write numbers
    }
  }
  if (auto url = string_member(item, "url"); url && !url->empty()) {
    // A link without relation, which entry_link takes as alternate and prefers; external_url gets
    // "related", so it is chosen only when no url is present.
    entry.links.push_back(Link{std::move(*url), std::nullopt});
  }
  if (auto url = string_member(item, "external_url"); url && !url->empty()) {
    entry.links.push_back(Link{std::move(*url), std::string("related")});
  }
  entry.title = string_member(item, "title");
  entry.summary = string_member(item, "summary");
  entry.content = string_member(item, "content_html");
  if (!entry.content) {
    // content_text is used only when content_html is absent or not a string.
    entry.content = string_member(item, "content_text");
  }
  entry.published = time_member(item, "date_published");
  entry.updated = time_member(item, "date_modified");
  add_authors(item, entry);
  return entry;
}

} // namespace

Result<ParsedFeed> parse_json_feed(std::string_view bytes) {
  // The JSON reader refuses ill-formed UTF-8 inside strings; replace it as the XML side does.
  const json document = json::parse(text::to_valid_utf8(bytes), nullptr, false);
  if (document.is_discarded()) {
    return not_a_feed("invalid JSON");
  }
  if (!document.is_object()) {
    return not_a_feed("JSON document is not an object");
  }
  const auto version = string_member(document, "version");
  const auto items = document.find("items");
  const bool is_json_feed = version && version->starts_with("https://jsonfeed.org/version/");
  // Either a JSON Feed version or an items array is enough, so {"items":[]} without a version is
  // an empty feed.
  if (!is_json_feed && (items == document.end() || !items->is_array())) {
    return not_a_feed("JSON document is not a JSON Feed");
  }
  ParsedFeed feed;
  feed.title = string_member(document, "title");
  if (items != document.end() && items->is_array()) {
    for (const auto& item : *items) {
      // Items that are not objects are skipped rather than failing the feed.
      if (item.is_object()) {
        feed.entries.push_back(read_item(item));
      }
    }
  }
  return feed;
}

} // namespace cti::feeds::detail
