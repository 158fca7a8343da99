#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace cti::feeds {

// One link of an entry: its target and, when the document gives them, its relation and media type.
struct Link {
  std::string href;
  std::optional<std::string> rel;
  std::optional<std::string> type = std::nullopt;
};

// What the feed says of an entry's id as the entry's address.
enum class IdLink {
  unstated,   // an Atom or JSON Feed id, or an RSS id element: an address only if nothing else is
  permalink,  // an RSS guid, a permalink unless marked otherwise
  not_a_link, // an RSS guid marked isPermaLink="false"
};

struct Person {
  std::string name;
};

// One entry of an RSS, Atom or JSON feed, texts trimmed of surrounding white space.
struct FeedEntry {
  std::string id; // guid, Atom id or JSON id; may be empty
  IdLink id_link = IdLink::unstated;
  std::optional<std::string> title;
  std::vector<Link> links;
  std::vector<Person> authors;
  std::optional<time::TimePoint> published;
  std::optional<time::TimePoint> updated;
  std::optional<std::string> summary; // description or summary, HTML as the feed gives it
  std::optional<std::string> content; // the full body (content:encoded, Atom content, content_html)
};

// A parsed feed document.
struct ParsedFeed {
  std::optional<std::string> title;
  std::vector<FeedEntry> entries; // in document order
};

} // namespace cti::feeds
