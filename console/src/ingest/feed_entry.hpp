#pragma once

#include <string_view>

#include "config/sources.hpp"
#include "db/db.hpp"
#include "extractor/article_body.hpp"
#include "feeds/feed.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
#include "net/url.hpp"
#include "util/time.hpp"

// A feed entry whose page was read, turned into its write: the one step between the two feed
// commands' loops (the feed tasks of `ingest` and `ingest-yesterday-only`, and
// `ingest-single-feed`) and the item writer.
namespace cti::ingest {

// What every entry's item takes from the feed it came from.
struct FeedSource {
  std::string_view label;
  const net::ParsedUrl& url;
  const config::SourceMap& sources; // keyed by host
  time::TimePoint run_start;        // the first-seen time of every item of the run
};

// Whether an entry's item gets the CVE and malware-family tags of its title and text.
enum class EntryTags { scanned, none };

// An entry's write as ItemWriter takes it.
struct EntryWrite {
  ItemWrite item;
  ItemAnalysis analysis;
};

// The write of `entry`, whose page at `link` (feeds::entry_link's choice) gave `texts`: the item
// is stored under `link` and found again by it, so that what the analysers found in the page
// goes to that item. A failure of the item's row goes on to the lookup (RowFailure::go_on).
// Everything is found here, before the write lock is taken.
EntryWrite entry_write(db::Db& db, const FeedSource& source, const feeds::FeedEntry& entry, const net::ParsedUrl& link,
                       const extractor::ArticleBody& texts, EntryTags tags);

} // namespace cti::ingest
