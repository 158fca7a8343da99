#pragma once

#include <optional>
#include <string>

#include "db/db.hpp"
#include "util/time.hpp"

// One page as an item: the single-item roads' row (ingest-single, ingest-pdf-url).
namespace cti::ingest {

// A page as upsert_single_item stores it.
struct SingleItem {
  std::string source_label;
  std::string source_url;
  std::string item_url;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<time::TimePoint> published;
  time::TimePoint ingest_time;
  std::string content;
};

// Stores `page` as an item, or updates the title, author, content and (when given) the published
// time of the item stored under its URL; a blank content leaves the stored title, author and
// content as they are. Stores no IOCs. Runs under a savepoint of the caller's transaction (else
// in a transaction of its own).
Result<void> upsert_single_item(db::Db& db, const SingleItem& page);

} // namespace cti::ingest
