#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/sources.hpp"
#include "db/db.hpp"
#include "feeds/feed.hpp"
#include "ingest/lines.hpp"
#include "ioc/extract.hpp"
#include "net/url.hpp"
#include "util/time.hpp"

// A feed entry as an item: prepared from the entry and its article text, then stored with the
// IOCs of its text.
namespace cti::ingest {

// The confidence of an item whose source names none.
inline constexpr std::string_view k_default_confidence = "Medium";

// A feed entry as upsert_feed_item stores it. The indicators of its text are found when it is
// prepared, before the write lock is taken, so that the other writers wait only for the writes.
struct FeedItem {
  std::string url; // the entry's link (feeds::entry_link)
  std::string source;
  std::string source_url;
  std::string title;
  std::optional<std::string> author;
  std::string published;
  std::string first_seen;
  std::string country;
  std::string confidence;
  std::string content;                            // the article text
  std::string ioc_text;                           // the article text, or when that is blank the entry's own texts
  ioc::RuleReferences references;                 // of the page's rules, never stored as its indicators
  std::optional<std::vector<ioc::FoundIoc>> iocs; // of `ioc_text`, when they are likely to be stored
};

// The item of feed entry `entry` of the feed at `source_url`, stored under `link` (the entry's
// link), with the article text of its page; `sources` is keyed by host. Its indicators leave out
// `references`, those of the page's rules (ItemAnalysis::references). The item stored under its
// URL, if any, is looked up (without a lock) to find the indicators only when they are likely to
// be stored.
Result<FeedItem> prepare_feed_item(db::Db& db, std::string_view source_label, const net::ParsedUrl& source_url,
                                   const feeds::FeedEntry& entry, const net::ParsedUrl& link,
                                   const config::SourceMap& sources, time::TimePoint ingest_time,
                                   std::string_view article_text, ioc::RuleReferences references);

// What upsert_feed_item did: store a new item, or refresh the one stored under its URL.
enum class Upserted { new_item, refreshed };

// Stores `item` with its indicators, or refreshes the item stored under its URL: that keeps the
// earlier published time and gets the new content (and its indicators) only when its own content
// is under 400 characters and the new text is not blank. Runs in the caller's write transaction,
// under a savepoint: a failure leaves nothing of it. Failed indicator inserts are reported on the
// standard error of `lines`.
Result<Upserted> upsert_feed_item(db::Db& db, const FeedItem& item, Lines& lines);

} // namespace cti::ingest
