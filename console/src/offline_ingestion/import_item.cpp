/*
 * Provides the steps both offline imports share: building the item's label and file name,
 * inserting the item row and inserting IOC rows. The item row is inserted with OR IGNORE and then
 * looked up by its URL, so a repeated import reuses the existing item's id. IocInserter prepares
 * its statement once and resets and rebinds it for each value. Callers insert the item first and
 * pass its id to IocInserter::prepare.
 */
#include "offline_ingestion/import_item.hpp"

#include <vector>

#include "store/item_lookup.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::offline_ingestion {

namespace {

// ?5 fills ingested, published and first-seen alike; author, country, confidence and summary stay
// NULL and is_junk is 0. On a uniqueness conflict, OR IGNORE leaves the existing row untouched.
constexpr std::string_view k_insert_item = R"sql(
INSERT OR IGNORE INTO items(source, source_url, item_url, title, author, ingested_at, published_at, first_seen_at,
                            is_junk, country, confidence, content, summary)
VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?5, ?5, 0, NULL, NULL, ?6, NULL)
)sql";
// ?4 sets both first_seen_at and ingested_at. A conflicting row is skipped, and insert then
// reports that nothing changed.
constexpr std::string_view k_insert_ioc = R"sql(
INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?4)
)sql";

// The test is on the decoded scalar value and admits ASCII only, so any non-ASCII letter fails and
// becomes "_".
bool is_label_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U':';
}

} // namespace

std::string sanitize_import_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t pos = 0; pos < label.size();) {
    const char32_t c = text::decode_at(label, pos);
    // Only ASCII values pass is_label_char, so the narrowing cast keeps them intact. Example: "my
    // file.csv" gives "my_file_csv".
    out.push_back(is_label_char(c) ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string import_file_name(const std::filesystem::path& path, std::string_view fallback) {
  std::string_view last;
  // The native path text is split on "/" only, keeping the last name that is neither empty nor
  // "."; for example, "dir/list.txt/." gives "list.txt".
  for (const std::string_view name : text::split(path.native(), '/')) {
    if (!name.empty() && name != ".") {
      last = name;
    }
  }
  if (last.empty() || last == ".." || !text::is_valid_utf8(last)) {
    return std::string(fallback);
  }
  return std::string(last);
}

Result<std::int64_t> insert_import_item(db::Db& db, const ImportItem& item) {
  TRY(db.execute(k_insert_item, item.source, item.source_url, item.item_url, item.title, item.timestamp, item.content));
  // The id is looked up by URL because an ignored insert adds no row, and in that case the
  // existing item's id is the one wanted.
  TRY_ASSIGN(const auto id, store::find_item_id(db, item.item_url));
  if (!id) {
    // If no row exists under the URL even after the insert, the error text is db::k_no_rows.
    return fail(std::string(db::k_no_rows));
  }
  return *id;
}

Result<IocInserter> IocInserter::prepare(db::Db& db, std::int64_t item_id, std::string timestamp) {
  TRY_ASSIGN(db::Stmt stmt, db.prepare(k_insert_ioc));
  return IocInserter(std::move(stmt), item_id, std::move(timestamp));
}

Result<bool> IocInserter::insert(std::string_view type, std::string_view value) {
  // The statement is reset before binding so that it can run again after its previous execution.
  stmt_.reset();
  TRY(stmt_.bind_all(item_id_, type, value, timestamp_));
  TRY_ASSIGN(const int changed, stmt_.execute());
  // changed is 0 when OR IGNORE skipped a duplicate.
  return changed > 0;
}

} // namespace cti::offline_ingestion
