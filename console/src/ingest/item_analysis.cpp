#include "ingest/item_analysis.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "actors/actor_tags.hpp"
#include "store/item_lookup.hpp"

namespace cti::ingest {

namespace detail {

// The parts of an item's write that fail on their own.
enum Part : std::size_t { k_item, k_tags, k_actors, k_observables, k_flow, k_rules, k_parts };

// How a part of the write ended: `lost` when its failure cost the whole transaction, which the
// engine rolls back on a full disk or an I/O error.
enum class Outcome { done, failed, lost };

// One item's writes. A part that fails is reported once and left out from then on: when its
// failure cost the transaction, the transaction is begun again and the parts before it are
// written again without it, so that no part's failure takes another part's rows with it. A part
// that the disk or the file refused (Fault::storage) fails the whole item instead: what was
// written of it goes with the transaction, which is made again without the item, and nothing of
// it is stored.
class ItemWriter {
public:
  ItemWriter(db::Db& db, const ItemWrite& item, const ItemAnalysis& analysis, Lines& lines)
      : db_(&db), item_(item), analysis_(analysis), lines_(lines) {}

  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // Hands the write to its turn, or makes it when there are no turns.
  void hand() {
    write_ = [this](db::Db& db) {
      db_ = &db;
      outcome_.reset();
      if (storage_error_) {
        return true; // the item writes nothing more
      }
      auto written = attempt();
      if (!db.in_transaction() || storage_error_) {
        return false; // a failure cost the transaction, or left rows of the item in it: made again
      }
      // An attempt gives no item only when the transaction was lost.
      outcome_ = written.map([](std::optional<WrittenItem>& item) { return std::move(*item); });
      return true;
    };
    if (item_.turns != nullptr) {
      item_.turns->hand(handed_, *db_, write_);
    } else {
      const SharedWrite* const writes[] = {&write_};
      committed_ = write_together(*db_, writes);
    }
  }

  // Waits for the turn of the write and gives how it ended.
  Result<WrittenItem> finish() {
    const Result<void> committed = item_.turns != nullptr ? item_.turns->wait(handed_) : std::move(*committed_);
    if (storage_error_) {
      return write_failed(*storage_error_);
    }
    if (outcome_ && !*outcome_) {
      return std::move(*outcome_); // the item's own failure comes first
    }
    if (!committed) {
      return write_failed(committed.error());
    }
    return std::move(*outcome_);
  }

private:
  // The parts in order, in the open transaction; none when a failure cost the transaction.
  Result<std::optional<WrittenItem>> attempt() {
    StoredText stored_text = StoredText::other; // what the item's write left stored
    const Outcome stored = run_part(
        k_item, [&] { return item_.write(*db_).map([&](StoredText text) { stored_text = text; }); },
        [&](const Error& error) {
          if (item_.write_failed) {
            item_.write_failed(error);
          } else {
            write_error_ = error;
          }
        });
    if (write_error_) {
      return tl::unexpected(*write_error_);
    }
    if (stored == Outcome::lost) {
      return std::nullopt;
    }
    const auto found = store::find_item_id(*db_, item_.url);
    if (!found) {
      if (found.error().fault == Fault::storage) {
        storage_error_ = found.error();
        return std::nullopt;
      }
      return tl::unexpected(found.error()); // what came before it is committed
    }
    WrittenItem written;
    if (!*found) {
      return written;
    }
    const std::int64_t id = **found;
    written.item_id = id;

    const auto tag = [&] {
      return stored_text == StoredText::as_scanned ? tagging::tag_item_as_scanned(*db_, id, *item_.tags)
                                                   : tagging::tag_item(*db_, id, item_.tags);
    };
    if (item_.tags != nullptr &&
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
    std::size_t rules = 0;
    const auto store_rules = [&]() -> Result<void> {
      TRY_ASSIGN(rules, rules::store_rules(*db_, id, analysis_.rules));
      return {};
    };
    if (run_part(k_rules, store_rules, [&](const Error& error) { rules_error_ = error; }) == Outcome::lost) {
      return std::nullopt;
    }
    written.rules = rules_error_ ? Result<std::size_t>(tl::unexpected(*rules_error_)) : rules;
    return written;
  }

  Result<void> store_flow(std::int64_t id) {
    if (!analysis_.flow) {
      return tl::unexpected(analysis_.flow.error()); // the document could not be written
    }
    if (!*analysis_.flow) {
      return {};
    }
    return attack_flow::store_attack_flow(*db_, id, **analysis_.flow);
  }

  // Runs `body` unless the part failed before; a failure goes to `failed`.
  template <class Body, class Failed> Outcome run_part(Part part, const Body& body, const Failed& failed) {
    if (failed_[part]) {
      return Outcome::failed;
    }
    auto done = body();
    if (done) {
      return Outcome::done;
    }
    failed_[part] = true;
    if (done.error().fault == Fault::storage) {
      storage_error_ = done.error();
      return Outcome::lost;
    }
    failed(done.error());
    return db_->in_transaction() ? Outcome::failed : Outcome::lost;
  }

  std::function<void(const Error&)> report(std::string_view analyser, std::int64_t id) {
    return [this, analyser, id](const Error& error) {
      lines_.err(fmt::format("[analysis] {} failed item_id={}: {}", analyser, id, error.message));
    };
  }

  Result<WrittenItem> write_failed(const Error& error) {
    if (!item_.write_failed) {
      return tl::unexpected(error);
    }
    item_.write_failed(error);
    return WrittenItem{};
  }

  db::Db* db_; // the connection of the write transaction
  const ItemWrite& item_;
  const ItemAnalysis& analysis_;
  Lines& lines_;
  std::array<bool, k_parts> failed_{};
  std::optional<Result<WrittenItem>> outcome_; // of the last attempt that kept the transaction
  std::optional<Error> write_error_;
  std::optional<Error> rules_error_;
  std::optional<Error> storage_error_; // what the disk or the file refused: the item is not stored
  SharedWrite write_;
  std::optional<Result<void>> committed_; // of the write made without turns
  WriteTurns::Handed handed_;             // last: its destructor waits for the turn that reads the rest
};

} // namespace detail

ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text, Observables observables) {
  ItemAnalysis analysis{actors::actors_in_text(text), std::nullopt, attack_flow::stored_flow(text),
                        rules::find_rules(rule_text)};
  if (observables == Observables::store) {
    analysis.observables = observables::find_item_observables(text);
  }
  return analysis;
}

Result<WrittenItem> write_item(db::Db& db, const ItemWrite& item, const ItemAnalysis& analysis, Lines& lines) {
  return HandedItem(db, item, analysis, lines).finish();
}

HandedItem::HandedItem(db::Db& db, const ItemWrite& item, const ItemAnalysis& analysis, Lines& lines)
    : writer_(std::make_unique<detail::ItemWriter>(db, item, analysis, lines)) {
  writer_->hand();
}

HandedItem::~HandedItem() = default;

Result<WrittenItem> HandedItem::finish() { return writer_->finish(); }

} // namespace cti::ingest
