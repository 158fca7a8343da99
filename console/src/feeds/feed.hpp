#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace cti::feeds {

// One link of an entry: its target and, when the document gives one, its relation.
struct Link {
  std::string href;
  std::optional<std::string> rel;
};

struct Person {
  std::string name;
};

// One entry of an RSS, Atom or JSON feed, texts trimmed of surrounding white space.
struct FeedEntry {
  std::string id; // guid, Atom id or JSON id; may be empty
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
