#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/sources.hpp"
#include "db/db.hpp"
#include "feeds/feed.hpp"
#include "ingest/lines.hpp"
#include "util/time.hpp"

// The item writer of the ingest commands: an item and, for feed entries, the IOCs of its text.
namespace cti::ingest {

// Stores the feed entry `entry` as an item, or refreshes the stored one: a new item and the IOCs
// of its text are written in one transaction; a stored item keeps the earlier published time and
// gets `article_text` (and its IOCs) only when its own content is under 400 characters and the new
// text is not blank. An entry without a usable link stores nothing. `sources` is keyed by host.
// Failed IOC inserts are reported on the standard error of `lines`.
Result<void> upsert_feed_item(db::Db& db, std::string_view source_label, std::string_view source_url,
                              const feeds::FeedEntry& entry, const config::SourceMap& sources,
                              time::TimePoint ingest_time, std::string_view article_text, Lines& lines);

// Stores one page as an item, or updates the title, author, content and (when given) the
// published time of the item stored under `item_url`. Stores no IOCs.
Result<void> upsert_single_item(db::Db& db, std::string_view source_label, std::string_view source_url,
                                std::string_view item_url, const std::optional<std::string>& title,
                                const std::optional<std::string>& author,
                                const std::optional<time::TimePoint>& published, time::TimePoint ingest_time,
                                std::string_view content);

} // namespace cti::ingest
