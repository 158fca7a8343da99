/*
 * Picks one address for a feed entry in a single pass over its links. The first HTML alternate
 * returns at once, while the first alternate of another type and the first link of any other
 * relation are only kept. After the pass, the entry's id is weighed against those two kept links
 * by how the feed marks it.
 */
#include "feeds/entry_link.hpp"

#include <string_view>

#include "text/ascii.hpp"

namespace cti::feeds {

namespace {

bool is_alternate(const Link& link) {
  if (!link.rel) {
    return true;
  }
  // A missing relation, a blank one after trimming, "alternate" in any case or the IANA IRI all
  // count as alternate; " Alternate" trims to "Alternate" and matches.
  const std::string_view rel = text::trim_ascii(*link.rel);
  return rel.empty() || text::iequals_ascii(rel, "alternate") ||
         rel == "http://www.iana.org/assignments/relation/alternate";
}

// Whether the page at `link` is HTML as far as its stated media type tells.
bool is_html(const Link& link) {
  if (!link.type) {
    return true;
  }
  const std::string_view type = *link.type;
  // Only the media type before any parameters is compared: "text/html; charset=utf-8" gives
  // "text/html".
  const std::string_view media = text::trim_ascii(type.substr(0, type.find(';')));
  return media.empty() || text::iequals_ascii(media, "text/html") ||
         text::iequals_ascii(media, "application/xhtml+xml");
}

bool is_web_address(std::string_view id) { return id.starts_with("http://") || id.starts_with("https://"); }

} // namespace

std::optional<std::string> entry_link(const FeedEntry& entry) {
  const Link* alternate = nullptr;
  const Link* other = nullptr;
  for (const Link& link : entry.links) {
    if (link.href.empty()) {
      continue;
    }
    if (!is_alternate(link)) {
      other = other != nullptr ? other : &link;
    } else if (is_html(link)) {
      return link.href;
    } else {
      alternate = alternate != nullptr ? alternate : &link;
    }
  }
  if (alternate != nullptr) {
    return alternate->href;
  }
  const bool web_id = is_web_address(entry.id);
  if (web_id && entry.id_link == IdLink::permalink) {
    return entry.id;
  }
  if (other != nullptr) {
    return other->href;
  }
  if (web_id && entry.id_link == IdLink::unstated) {
    return entry.id;
  }
  return std::nullopt;
}

} // namespace cti::feeds
