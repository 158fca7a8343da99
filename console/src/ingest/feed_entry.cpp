/*
 * Turns a feed entry whose page was read into the write ItemWriter takes. When asked, it scans the
 * entry's title and article text for tags. It then runs the analysers on the page texts and
 * prepares the feed item from them.
 */
#include "ingest/feed_entry.hpp"

#include "ingest/feed_item.hpp"
#include "tagging/tag_item.hpp"

namespace cti::ingest {

EntryWrite entry_write(db::Db& db, const FeedSource& source, const feeds::FeedEntry& entry, const net::ParsedUrl& link,
                       const extractor::ArticleBody& texts, EntryTags tags) {
  std::optional<tagging::ScannedItemText> scanned;
  if (tags == EntryTags::scanned) {
    // The text a new item holds: its title, no summary yet, the article text.
    scanned = tagging::scan_item_text(tagging::ItemText{entry.title.value_or(""), "", texts.text}.joined());
  }
  ItemAnalysis analysis = analyse_text(texts.text, texts.rule_text);
  // Runs after the analysis because its rule references are left out of the item's indicators; a
  // failed lookup stays in the Result for the writer to report.
  Result<FeedItem> item = prepare_feed_item(db, source.label, source.url, entry, link, source.sources, source.run_start,
                                            texts.text, analysis.references);
  return EntryWrite{
      ItemWrite{link.text, std::move(item), RowFailure::go_on, std::move(scanned), std::nullopt},
      std::move(analysis),
  };
}

} // namespace cti::ingest
