#include "ingest/item_writer.hpp"

#include <algorithm>
#include <sstream>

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
constexpr std::string_view k_upsert_single_item =
    R"sql(INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, confidence, content)
VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9)
ON CONFLICT(item_url) DO UPDATE SET
  title=excluded.title,
  author=excluded.author,
  published_at=COALESCE(excluded.published_at, items.published_at),
  confidence=CASE WHEN items.confidence IS NULL OR trim(items.confidence) = '' THEN excluded.confidence ELSE items.confidence END,
  content=excluded.content)sql";

// Stored content shorter than this (in characters) is replaced by a fresh article text.
constexpr std::int64_t k_thin_content_chars = 400;
constexpr std::string_view k_default_confidence = "Medium";

// The item URL: the first link without rel or with rel "alternate", else the first link.
std::optional<std::string> item_url_of(const feeds::FeedEntry& entry) {
  if (entry.links.empty()) {
    return std::nullopt;
  }
  const feeds::Link* chosen = &entry.links.front();
  for (const auto& link : entry.links) {
    if (!link.rel || *link.rel == "alternate") {
      chosen = &link;
      break;
    }
  }
  if (chosen->href.empty()) {
    return std::nullopt;
  }
  return chosen->href;
}

// The host the source metadata is looked up by: of the feed URL, else of the entry's first link;
// lower-cased, one leading "www." removed.
std::string metadata_host(std::string_view source_url, const feeds::FeedEntry& entry) {
  auto parsed = net::parse_url(source_url);
  if ((!parsed || parsed->host.empty()) && !entry.links.empty()) {
    parsed = net::parse_url(entry.links.front().href);
  }
  std::string value = parsed ? text::to_lower_ascii(parsed->host) : std::string();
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

// The indicators of a new item: of its article text, or, when that is blank, of the title, the
// summary and the content body of the entry joined by line breaks.
std::vector<ioc::FoundIoc> new_item_iocs(const feeds::FeedEntry& entry, const std::string& title,
                                         std::string_view article_text) {
  if (!text::is_blank(article_text)) {
    return ioc::find_article_iocs(article_text);
  }
  return ioc::find_article_iocs(title + "\n" + entry.summary.value_or("") + "\n" + entry.content.value_or(""));
}

// Without a transaction: each statement, and each IOC insert, commits on its own.
Result<void> refresh_existing_item(db::Db& db, const StoredItem& stored, const std::string& published,
                                   std::string_view article_text, const std::string& ingest_text, std::ostream& err) {
  const std::int64_t id = stored.id;
  std::string chosen = published;
  if (stored.published && comparable_time(*stored.published) <= comparable_time(published)) {
    chosen = *stored.published;
  }
  if (stored.content_length < k_thin_content_chars && !text::is_blank(article_text)) {
    TRY_ASSIGN(auto update, db.prepare_cached(k_update_published_and_content));
    TRY(update->bind_all(chosen, article_text, id));
    TRY(update->execute());
    ioc::extract_and_store_iocs(db, id, article_text, ingest_text, err);
    return {};
  }
  TRY_ASSIGN(auto update, db.prepare_cached(k_update_published));
  TRY(update->bind_all(chosen, id));
  TRY(update->execute());
  return {};
}

Result<void> write_feed_item(db::Db& db, std::string_view source_label, std::string_view source_url,
                             const feeds::FeedEntry& entry, const config::SourceMap& sources,
                             time::TimePoint ingest_time, std::string_view article_text, std::ostream& err) {
  const auto url = item_url_of(entry);
  if (!url) {
    return {};
  }
  const config::SourceMeta* meta = find_metadata(sources, metadata_host(source_url, entry));
  const std::string confidence = meta != nullptr && meta->confidence ? config::confidence_word(*meta->confidence)
                                                                     : std::string(k_default_confidence);
  const std::string title = entry.title.value_or("");
  std::optional<std::string> author;
  if (!entry.authors.empty()) {
    author = entry.authors.front().name;
  }
  const std::string published = time::format_rfc3339(entry.published ? *entry.published
                                                     : entry.updated ? *entry.updated
                                                                     : ingest_time);
  const std::string ingest_text = time::format_rfc3339(ingest_time);

  // The indicators of a new item are found before the write lock is taken, so the other writers
  // wait only for the writes. An item stored already does not need them (a refreshed text is
  // scanned by the refresh), so a first lookup, without the lock, spares a repeated run the scan.
  std::optional<std::vector<ioc::FoundIoc>> found;
  TRY_ASSIGN(const auto known, find_stored_item(db, *url));
  if (!known) {
    found = new_item_iocs(entry, title, article_text);
  }

  // The write lock is taken before the lookup: a process storing the same URL at the same time
  // has either stored it already, and this becomes the update of its row, or waits for this
  // insert and updates in turn.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY_ASSIGN(const auto stored, find_stored_item(db, *url));
  if (stored) {
    TRY(tx.commit());  // nothing written yet: this only gives the lock back
    return refresh_existing_item(db, *stored, published, article_text, ingest_text, err);
  }
  if (!found) {
    found = new_item_iocs(entry, title, article_text); // deleted since the first lookup
  }
  {
    TRY_ASSIGN(auto insert, db.prepare_cached(k_insert_feed_item));
    const std::string source = meta != nullptr && meta->publisher ? *meta->publisher : std::string(source_label);
    const std::string country = meta != nullptr && meta->country ? *meta->country : std::string();
    TRY(insert->bind_all(source, source_url, *url, title, author, published, ingest_text, country, confidence,
                         article_text));
    TRY(insert->execute());
  }
  ioc::store_article_iocs(tx.db(), db.last_insert_rowid(), *found, ingest_text, err);
  return tx.commit();
}

} // namespace

Result<void> upsert_feed_item(db::Db& db, std::string_view source_label, std::string_view source_url,
                              const feeds::FeedEntry& entry, const config::SourceMap& sources,
                              time::TimePoint ingest_time, std::string_view article_text, Lines& lines) {
  std::ostringstream ioc_report;
  Result<void> stored =
      write_feed_item(db, source_label, source_url, entry, sources, ingest_time, article_text, ioc_report);
  lines.err_each(ioc_report.str());
  return stored;
}

Result<void> upsert_single_item(db::Db& db, std::string_view source_label, std::string_view source_url,
                                std::string_view item_url, const std::optional<std::string>& title,
                                const std::optional<std::string>& author,
                                const std::optional<time::TimePoint>& published, time::TimePoint ingest_time,
                                std::string_view content) {
  const std::string title_text(title ? text::trim(*title) : std::string_view());
  const std::string author_text(author ? text::trim(*author) : std::string_view());
  std::optional<std::string> published_text;
  if (published) {
    published_text = time::format_rfc3339(*published);
  }
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  {
    TRY_ASSIGN(auto upsert, db.prepare_cached(k_upsert_single_item));
    TRY(upsert->bind_all(source_label, source_url, item_url, title_text, author_text, published_text,
                         time::format_rfc3339(ingest_time), k_default_confidence, content));
    TRY(upsert->execute());
  }
  return tx.commit();
}

} // namespace cti::ingest
