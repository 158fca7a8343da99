#include "summarizer/backfill.hpp"

#include <string>

namespace cti::summarizer {

namespace {

// The items still waiting for a summary. Once nearly every item has one, the pass would otherwise
// read the whole table, with each row's content (which stands before its summary), to find the
// few left. Made by the first pass that needs it, which would have read every item anyway.
constexpr std::string_view k_create_index_to_summarize = R"sql(CREATE INDEX IF NOT EXISTS idx_items_to_summarize
         ON items(id)
         WHERE (summary IS NULL OR length(summary) < 40) AND length(content) > 0)sql";
// Its WHERE holds the terms of the index above, which is how it is read through it: change both
// together.
constexpr std::string_view k_select_items_to_summarize = R"sql(SELECT id, IFNULL(title,''), IFNULL(content,'')
         FROM items
         WHERE (summary IS NULL OR length(summary) < 40)
           AND length(content) > 0
         ORDER BY id DESC
         LIMIT ?1)sql";
constexpr std::string_view k_update_summary = R"sql(UPDATE items SET summary = ?1 WHERE id = ?2)sql";

// A summary shorter than this is not worth storing; the item stays selectable.
constexpr std::size_t k_min_summary_bytes = 40;

// The pass itself; its statements are finalized when it returns, before the caller commits
// or rolls back.
Result<std::uint64_t> write_summaries(db::Db& db, const SummaryLimits& limits, std::int64_t limit, std::ostream& err) {
  TRY_ASSIGN(db::Stmt select, db.prepare(k_select_items_to_summarize));
  TRY(select.bind(1, limit));
  TRY_ASSIGN(db::Stmt update, db.prepare(k_update_summary));
  std::uint64_t updated = 0;
  while (true) {
    TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) {
      return updated;
    }
    TRY_ASSIGN(const std::int64_t id, select.get_int(0));
    const Result<std::string> title = select.get_text(1);
    const Result<std::string> content = select.get_text(2);
    if (!title || !content) {
      // Another program may have stored a blob there: that row cannot be summarised, and
      // stopping at it would leave every item after it without a summary on every run.
      err << "[summaries] item " << id << " skipped: " << (title ? content : title).error().message << '\n';
      continue;
    }
    const std::string summary = build_summary(*title, *content, limits);
    if (summary.size() < k_min_summary_bytes) {
      continue;
    }
    TRY(update.bind_all(summary, id));
    TRY(update.execute());
    update.reset();
    ++updated;
  }
}

} // namespace

Result<std::uint64_t> backfill_summaries(db::Db& db, const SummaryLimits& limits, std::int64_t limit,
                                         std::ostream& err) {
  // The items are read before the first update: a deferred transaction could not take the write
  // lock then while another program writes, where this one waits for it.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY(db.exec(k_create_index_to_summarize));
  TRY_ASSIGN(const std::uint64_t updated, write_summaries(db, limits, limit, err));
  TRY(tx.commit());
  return updated;
}

} // namespace cti::summarizer
