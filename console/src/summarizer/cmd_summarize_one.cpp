/*
 * Summarizes one item by id. It loads the item's title, URL and content, builds a summary from
 * them and stores it with no minimum length, then prints a confirmation. A missing item fails
 * before anything is written.
 */
#include <string>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "summarizer/commands.hpp"
#include "summarizer/item_summary.hpp"

namespace cti::summarizer {

namespace {

// IFNULL turns NULL columns into empty text, so read_item fails only on values stored as something
// other than text.
constexpr std::string_view k_load_item_for_summary =
    R"sql(SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1)sql";
constexpr std::string_view k_update_item_summary = R"sql(UPDATE items SET summary = ?1 WHERE id = ?2)sql";

struct StoredItem {
  std::string title;
  std::string url;
  std::string content;
};

Result<StoredItem> read_item(db::Stmt& row) {
  TRY_ASSIGN(std::string title, row.get_text(0));
  TRY_ASSIGN(std::string url, row.get_text(1));
  TRY_ASSIGN(std::string content, row.get_text(2));
  return StoredItem{std::move(title), std::move(url), std::move(content)};
}

} // namespace

Result<void> run_summarize_one(core::Context& ctx, const core::SummarizeOneArgs& args) {
  db::Db& db = *ctx.db;
  // A failed lookup, such as no row for the id, has its error passed through naming_missing_item
  // with that id.
  TRY_ASSIGN(const StoredItem item,
             db.query_row(k_load_item_for_summary, read_item, args.id).map_error([&](Error error) {
               return db::naming_missing_item(db, args.id, std::move(error));
             }));
  const std::string summary = summarize_item(item.title, item.url, item.content);
  // The item was found by the read above, so this update targets an existing row.
  TRY_ASSIGN(db::CachedStmt update, db.prepare_cached(k_update_item_summary));
  TRY(update->bind_all(summary, args.id));
  TRY(update->execute());
  ctx.out << "[summaries] item " << args.id << " summarized.\n";
  return {};
}

} // namespace cti::summarizer
