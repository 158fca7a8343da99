#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace cti::extractor {

// What an article page says about itself in its meta tags, <title> and JSON-LD.
struct ArticleMeta {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<time::TimePoint> published_at; // UTC

  bool operator==(const ArticleMeta&) const = default;
};

// Reads the title (og:title, else <title>), the author (meta name="author") and the publication
// time (article:published_time, else the JSON-LD "datePublished") of the HTML `page`: the tags
// as the HTML parser reads them, so their texts come decoded, whatever quotes they hold, and
// trimmed. A time is read as RFC 3339, RFC 2822 or "YYYY-MM-DD hh:mm:ss +hhmm"; one that none of
// these reads is absent.
ArticleMeta extract_article_meta(std::string_view page);

} // namespace cti::extractor
