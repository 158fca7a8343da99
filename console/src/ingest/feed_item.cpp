#include "ingest/feed_item.hpp"

#include <algorithm>
#include <sstream>
#include <utility>

#include "ioc/extract.hpp"
#include "net/url.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::ingest {

namespace {

constexpr std::string_view k_find_item =
    R"sql(SELECT id, published_at, COALESCE(length(content), 0) FROM items WHERE item_url = ?1)sql";
constexpr std::string_view k_update_published_and_content =
    R"sql(UPDATE items SET published_at=?1, content=?2 WHERE id=?3)sql";
constexpr std::string_view k_update_published = R"sql(UPDATE items SET published_at=?1 WHERE id=?2)sql";
constexpr std::string_view k_insert_feed_item =
    R"sql(INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, country, confidence, content)
VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9,?10))sql";

// Stored content shorter than this (in characters) is replaced by a fresh article text.
constexpr std::int64_t k_thin_content_chars = 400;

// The host the source metadata is looked up by: of the feed URL, else of the entry's link;
// lower-cased, one leading "www." removed.
std::string metadata_host(const net::ParsedUrl& source_url, const net::ParsedUrl& link) {
  std::string host = source_url.parts ? source_url.parts->host : std::string();
  if (host.empty() && link.parts) {
    host = link.parts->host;
  }
  std::string value = text::to_lower_ascii(host);
  if (value.starts_with("www.")) {
    value.erase(0, 4);
  }
  return value;
}

// The metadata of `host`, else of its last two labels when it has three or more.
const config::SourceMeta* find_metadata(const config::SourceMap& sources, const std::string& host) {
  if (const auto it = sources.find(host); it != sources.end()) {
    return &it->second;
  }
  if (std::count(host.begin(), host.end(), '.') >= 2) {
    const std::size_t last_dot = host.rfind('.');
    const std::size_t cut = host.rfind('.', last_dot - 1);
    if (const auto it = sources.find(host.substr(cut + 1)); it != sources.end()) {
      return &it->second;
    }
  }
  return nullptr;
}

// A stored time that does not parse counts as now, so a fresh time replaces it.
time::TimePoint comparable_time(std::string_view text) { return time::parse_rfc3339(text).value_or(time::now()); }

struct StoredItem {
  std::int64_t id = 0;
  std::optional<std::string> published;
  std::int64_t content_length = 0; // in characters
};

Result<std::optional<StoredItem>> find_stored_item(db::Db& db, const std::string& url) {
  TRY_ASSIGN(auto find, db.prepare_cached(k_find_item));
  TRY(find->bind_all(url));
  TRY_ASSIGN(const bool found, find->step());
  if (!found) {
    return std::optional<StoredItem>();
  }
  StoredItem item;
  TRY_ASSIGN(item.id, find->get_int(0));
  TRY_ASSIGN(item.published, find->get_opt_text(1));
  TRY_ASSIGN(item.content_length, find->get_int(2));
  return std::optional<StoredItem>(std::move(item));
}

// The text a new item's indicators come from: its article text, or, when that is blank, the
// title, the summary and the content body of the entry joined by line breaks.
std::string ioc_text_of(const feeds::FeedEntry& entry, const std::string& title, std::string_view article_text) {
  if (!text::is_blank(article_text)) {
    return std::string(article_text);
  }
  return title + "\n" + entry.summary.value_or("") + "\n" + entry.content.value_or("");
}

bool is_thin(const StoredItem& stored) { return stored.content_length < k_thin_content_chars; }

// The indicators of the item's text: those found when it was prepared, else found now into `own`.
const std::vector<ioc::FoundIoc>& item_iocs(const FeedItem& item, std::optional<std::vector<ioc::FoundIoc>>& own) {
  return item.iocs ? *item.iocs : own.emplace(ioc::find_article_iocs(item.ioc_text, item.references));
}

// The stored item keeps the earlier published time; thin content is replaced by a new article
// text, whose indicators are stored with it.
Result<void> refresh_existing_item(db::Db& db, const StoredItem& stored, const FeedItem& item, std::ostream& err) {
  const std::int64_t id = stored.id;
  std::string chosen = item.published;
  if (stored.published && comparable_time(*stored.published) <= comparable_time(item.published)) {
    chosen = *stored.published;
  }
  if (is_thin(stored) && !text::is_blank(item.content)) {
    TRY_ASSIGN(auto update, db.prepare_cached(k_update_published_and_content));
    TRY(update->bind_all(chosen, item.content, id));
    TRY(update->execute());
    // A text that is not blank is its own indicator text.
    std::optional<std::vector<ioc::FoundIoc>> own;
    TRY(ioc::store_article_iocs(db, id, item_iocs(item, own), item.first_seen, err));
    return {};
  }
  TRY_ASSIGN(auto update, db.prepare_cached(k_update_published));
  TRY(update->bind_all(chosen, id));
  TRY(update->execute());
  return {};
}

// upsert_feed_item with the failed indicator inserts reported on `err`.
Result<Upserted> write_feed_item(db::Db& db, const FeedItem& item, std::ostream& err) {
  TRY_ASSIGN(db::Savepoint savepoint, db::Savepoint::begin(db));
  // The caller holds the write lock: a process storing the same URL at the same time has either
  // stored it already, and this becomes the update of its row, or waits for this insert.
  TRY_ASSIGN(const auto stored, find_stored_item(db, item.url));
  if (stored) {
    TRY(refresh_existing_item(db, *stored, item, err));
    TRY(savepoint.release());
    return Upserted::refreshed;
  }
  {
    TRY_ASSIGN(auto insert, db.prepare_cached(k_insert_feed_item));
    // The article text is the bulk of the row: read in place, not copied first.
    TRY(insert->bind_all(item.source, item.source_url, item.url, item.title, item.author, item.published,
                         item.first_seen, item.country, item.confidence, db::TextInPlace{item.content}));
    TRY(insert->execute());
  }
  std::optional<std::vector<ioc::FoundIoc>> own;
  TRY(ioc::store_article_iocs(db, db.last_insert_rowid(), item_iocs(item, own), item.first_seen, err));
  TRY(savepoint.release());
  return Upserted::new_item;
}

} // namespace

Result<FeedItem> prepare_feed_item(db::Db& db, std::string_view source_label, const net::ParsedUrl& source_url,
                                   const feeds::FeedEntry& entry, const net::ParsedUrl& link,
                                   const config::SourceMap& sources, time::TimePoint ingest_time,
                                   std::string_view article_text, ioc::RuleReferences references) {
  FeedItem item;
  item.url = link.text;
  const config::SourceMeta* meta = find_metadata(sources, metadata_host(source_url, link));
  item.source = meta != nullptr && meta->publisher ? *meta->publisher : std::string(source_label);
  item.source_url = source_url.text;
  item.title = entry.title.value_or("");
  if (!entry.authors.empty()) {
    item.author = entry.authors.front().name;
  }
  item.published = time::format_rfc3339(entry.published ? *entry.published
                                        : entry.updated ? *entry.updated
                                                        : ingest_time);
  item.first_seen = time::format_rfc3339(ingest_time);
  item.country = meta != nullptr && meta->country ? *meta->country : std::string();
  item.confidence = meta != nullptr && meta->confidence ? config::confidence_word(*meta->confidence)
                                                        : std::string(k_default_confidence);
  item.content = article_text;
  item.ioc_text = ioc_text_of(entry, item.title, article_text);
  // Kept even for an item stored already: one deleted before the write is stored new, its
  // indicators found then.
  item.references = std::move(references);
  // An item stored already needs the indicators only when its thin content is replaced, so a
  // repeated run is spared the scan.
  TRY_ASSIGN(const auto known, find_stored_item(db, item.url));
  if (!known || (is_thin(*known) && !text::is_blank(article_text))) {
    item.iocs = ioc::find_article_iocs(item.ioc_text, item.references);
  }
  return item;
}

Result<Upserted> upsert_feed_item(db::Db& db, const FeedItem& item, Lines& lines) {
  std::ostringstream ioc_report;
  Result<Upserted> stored = write_feed_item(db, item, ioc_report);
  lines.err_each(ioc_report.str());
  return stored;
}

} // namespace cti::ingest
