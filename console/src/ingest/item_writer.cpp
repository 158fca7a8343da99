/*
 * Writes one item and what its analysers found as one writer in a shared write transaction, and
 * may be called again when that transaction is made again. write_parts stores the row, looks the
 * item up by URL and runs each analyser's part through run_part. run_part remembers failed parts,
 * so a later attempt skips them. A storage fault is kept, and the writer then writes nothing more.
 * outcome merges the writer's result with that of the commit.
 */
#include "ingest/item_writer.hpp"

#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "actors/actor_tags.hpp"
#include "store/item_lookup.hpp"

namespace cti::ingest {

namespace {

// What an item's row left stored: `as_scanned` when the item holds the very text its tags were
// scanned from (a new item written from it), which the tags then need not read back.
enum class StoredText { other, as_scanned };

// Stores the item's row on `db`.
Result<StoredText> write_row(db::Db& db, const ItemRow& row, Lines& lines) {
  // A single-page item never counts as the scanned text.
  if (const auto* page = std::get_if<SingleItem>(&row)) {
    TRY(upsert_single_item(db, *page));
    return StoredText::other;
  }
  const Result<FeedItem>& prepared = std::get<Result<FeedItem>>(row);
  if (!prepared) {
    return tl::unexpected(prepared.error());
  }
  TRY_ASSIGN(const Upserted upserted, upsert_feed_item(db, *prepared, lines));
  // A new item holds the title and article text its tags were scanned from.
  return upserted == Upserted::new_item ? StoredText::as_scanned : StoredText::other;
}

} // namespace

// Returns false when the transaction must be made again, and true when this writer's share is
// done, also once a storage fault has ended its work.
bool ItemWriter::write_in_transaction(db::Db& db) {
  db_ = &db;
  written_.reset();
  if (storage_error_) {
    return true; // the item writes nothing more
  }
  auto written = write_parts();
  if (!db.in_transaction() || storage_error_) {
    return false; // a failure cost the transaction, or left rows of the item in it: made again
  }
  // The parts give no item only when the transaction was lost.
  written_ = written.map([](std::optional<WrittenItem>& item) { return std::move(*item); });
  return true;
}

Result<WrittenItem> ItemWriter::outcome(Result<void> committed) {
  if (storage_error_) {
    return transaction_failed(*storage_error_);
  }
  // written_ holds the item's own error, such as a failed lookup, which outranks a failed commit.
  if (written_ && !*written_) {
    return std::move(*written_); // the item's own failure comes first
  }
  if (!committed) {
    return transaction_failed(committed.error());
  }
  return std::move(*written_);
}

Result<WrittenItem> ItemWriter::transaction_failed(const Error& error) const {
  // With go_on the item is still a value: its row failure and the transaction's error, with no
  // item_id, both to be reported.
  if (item_.on_row_failure == RowFailure::ends_write) {
    return tl::unexpected(error);
  }
  WrittenItem written;
  written.row_failure = row_error_;
  written.write_failure = error;
  return written;
}

Result<std::optional<WrittenItem>> ItemWriter::write_parts() {
  StoredText stored_text = StoredText::other; // what the item's row left stored
  const Outcome stored = run_part(
      k_item, [&] { return write_row(*db_, item_.row, lines_).map([&](StoredText text) { stored_text = text; }); },
      [&](const Error& error) { row_error_ = error; });
  // With ends_write a row failure ends the item before any lookup.
  if (row_error_ && item_.on_row_failure == RowFailure::ends_write) {
    return tl::unexpected(*row_error_);
  }
  if (stored == Outcome::lost) {
    return std::nullopt;
  }
  // Looked up by URL even after a row failure, so an item stored by an earlier run still gets the
  // analysis.
  const auto found = store::find_item_id(*db_, item_.url);
  if (!found) {
    if (found.error().fault == Fault::storage) {
      storage_error_ = found.error();
      return std::nullopt;
    }
    return tl::unexpected(found.error()); // what came before it is committed
  }
  WrittenItem written;
  written.row_failure = row_error_;
  // No row under the URL: every analyser part is skipped.
  if (!*found) {
    return written;
  }
  const std::int64_t id = **found;
  written.item_id = id;

  const auto tag = [&] {
    return stored_text == StoredText::as_scanned ? tagging::tag_item_as_scanned(*db_, id, *item_.tags)
                                                 : tagging::tag_item(*db_, id, &*item_.tags);
  };
  // A tag failure is dropped without a report.
  if (item_.tags &&
      run_part(
          k_tags, [&] { return tag().map([](std::uint64_t) {}); }, [](const Error&) {}) == Outcome::lost) {
    return std::nullopt;
  }
  if (run_part(
          k_actors, [&] { return actors::link_actor_tags(*db_, id, analysis_.actors).map([](std::size_t) {}); },
          report("actor tagging", id)) == Outcome::lost) {
    return std::nullopt;
  }
  if (analysis_.observables &&
      run_part(
          k_observables,
          [&] {
            return observables::insert_item_observables(*db_, id, *analysis_.observables).map([](std::size_t) {});
          },
          report("observables and behaviours", id)) == Outcome::lost) {
    return std::nullopt;
  }
  if (run_part(
          k_flow, [&] { return store_flow(id); }, report("attack flow", id)) == Outcome::lost) {
    return std::nullopt;
  }
  // rules_error_ is a member, so a rules failure from an earlier attempt still reaches
  // written.rules, though run_part then skips the part and rules stays 0.
  std::size_t rules = 0;
  const auto store_rules = [&]() -> Result<void> {
    TRY_ASSIGN(rules, rules::store_rules(*db_, id, analysis_.rules));
    return {};
  };
  if (run_part(k_rules, store_rules, [&](const Error& error) { rules_error_ = error; }) == Outcome::lost) {
    return std::nullopt;
  }
  written.rules = rules_error_ ? Result<std::size_t>(tl::unexpected(*rules_error_)) : rules;
  if (item_.iocs) {
    std::ostringstream failed_inserts;
    const auto store_iocs = [&]() -> Result<void> {
      TRY_ASSIGN(written.iocs,
                 ioc::store_article_iocs(*db_, id, item_.iocs->found, item_.iocs->first_seen, failed_inserts));
      return {};
    };
    if (run_part(k_iocs, store_iocs, report("indicator storage", id)) == Outcome::lost) {
      return std::nullopt;
    }
    // Reported after the part, even when it failed without losing the transaction.
    lines_.err_each(failed_inserts.str());
  }
  return written;
}

Result<void> ItemWriter::store_flow(std::int64_t id) {
  // The flow's error came from writing its document before the lock; it becomes this part's
  // failure.
  if (!analysis_.flow) {
    return tl::unexpected(analysis_.flow.error()); // the document could not be written
  }
  if (!*analysis_.flow) {
    return {};
  }
  return attack_flow::store_attack_flow(*db_, id, **analysis_.flow);
}

template <class Body, class Failed>
ItemWriter::Outcome ItemWriter::run_part(Part part, const Body& body, const Failed& failed) {
  // For example, the rules fail and the transaction is made again: on that attempt the rules part
  // returns failed at once, and the parts after it still run.
  if (failed_[part]) {
    return Outcome::failed;
  }
  auto done = body();
  if (done) {
    return Outcome::done;
  }
  failed_[part] = true;
  // A storage fault ends the writer whatever state the transaction is in.
  if (done.error().fault == Fault::storage) {
    storage_error_ = done.error();
    return Outcome::lost;
  }
  failed(done.error());
  // A failure that also ended the transaction makes the attempt lost, so write_in_transaction
  // returns false.
  return db_->in_transaction() ? Outcome::failed : Outcome::lost;
}

std::function<void(const Error&)> ItemWriter::report(std::string_view analyser, std::int64_t id) {
  return [this, analyser, id](const Error& error) {
    lines_.err(fmt::format("[analysis] {} failed item_id={}: {}", analyser, id, error.message));
  };
}

// One item alone: write_together gets a single writer, and the commit's result goes through
// outcome.
Result<WrittenItem> write_item(db::Db& db, ItemWrite item, ItemAnalysis analysis, Lines& lines) {
  ItemWriter writer(std::move(item), std::move(analysis), lines);
  SharedWrite* const writes[] = {&writer};
  return writer.outcome(write_together(db, writes));
}

} // namespace cti::ingest
