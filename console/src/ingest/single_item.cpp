#include "ingest/single_item.hpp"

#include <cstdint>
#include <string_view>

#include "ingest/feed_item.hpp"
#include "text/unicode.hpp"

namespace cti::ingest {

namespace {

constexpr std::string_view k_upsert_single_item =
    R"sql(INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, confidence, content)
VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9)
ON CONFLICT(item_url) DO UPDATE SET
  title=CASE WHEN ?10 THEN excluded.title ELSE items.title END,
  author=CASE WHEN ?10 THEN excluded.author ELSE items.author END,
  published_at=COALESCE(excluded.published_at, items.published_at),
  confidence=CASE WHEN items.confidence IS NULL OR trim(items.confidence) = '' THEN excluded.confidence ELSE items.confidence END,
  content=CASE WHEN ?10 THEN excluded.content ELSE items.content END)sql";

} // namespace

Result<void> upsert_single_item(db::Db& db, const SingleItem& page) {
  const std::string title_text(page.title ? text::trim(*page.title) : std::string_view());
  const std::string author_text(page.author ? text::trim(*page.author) : std::string_view());
  std::optional<std::string> published_text;
  if (page.published) {
    published_text = time::format_rfc3339(*page.published);
  }
  TRY_ASSIGN(db::Savepoint savepoint, db::Savepoint::begin(db));
  {
    TRY_ASSIGN(auto upsert, db.prepare_cached(k_upsert_single_item));
    // A page that gave no text (an empty answer, a wall of a few words, a PDF without a text
    // layer) is no newer version of a stored article: its title, author and text stay.
    const std::int64_t page_has_text = text::is_blank(page.content) ? 0 : 1;
    TRY(upsert->bind_all(page.source_label, page.source_url, page.item_url, title_text, author_text, published_text,
                         time::format_rfc3339(page.ingest_time), k_default_confidence, page.content, page_has_text));
    TRY(upsert->execute());
  }
  return savepoint.release();
}

} // namespace cti::ingest
