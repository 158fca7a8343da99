#include "ingest/item_analysis.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "actors/actor_tags.hpp"
#include "store/item_lookup.hpp"

namespace cti::ingest {

ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text, Observables observables) {
  ItemAnalysis analysis{actors::actors_in_text(text), std::nullopt, attack_flow::stored_flow(text),
                        rules::find_rules(rule_text)};
  if (observables == Observables::store) {
    analysis.observables = observables::find_item_observables(text);
  }
  return analysis;
}

Result<WrittenItem> ItemWriter::write(db::Db& db) {
  const SharedWrite this_item = [this](db::Db& writer) { return attempt(writer); };
  const SharedWrite* const writes[] = {&this_item};
  return outcome(write_together(db, writes));
}

void ItemWriter::hand(WriteTurns& turns, db::Db& own) {
  turns_ = &turns;
  turns.hand(handed_, own, [this](db::Db& writer) { return attempt(writer); });
}

Result<WrittenItem> ItemWriter::finish() { return outcome(turns_->wait(handed_)); }

bool ItemWriter::attempt(db::Db& db) {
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
    return write_failed(*storage_error_);
  }
  if (written_ && !*written_) {
    return std::move(*written_); // the item's own failure comes first
  }
  if (!committed) {
    return write_failed(committed.error());
  }
  return std::move(*written_);
}

Result<WrittenItem> ItemWriter::write_failed(const Error& error) {
  if (!item_.write_failed) {
    return tl::unexpected(error);
  }
  item_.write_failed(error);
  return WrittenItem{};
}

Result<std::optional<WrittenItem>> ItemWriter::write_parts() {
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
                                                 : tagging::tag_item(*db_, id, &*item_.tags);
  };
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

Result<void> ItemWriter::store_flow(std::int64_t id) {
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

std::function<void(const Error&)> ItemWriter::report(std::string_view analyser, std::int64_t id) {
  return [this, analyser, id](const Error& error) {
    lines_.err(fmt::format("[analysis] {} failed item_id={}: {}", analyser, id, error.message));
  };
}

Result<WrittenItem> write_item(db::Db& db, ItemWrite item, ItemAnalysis analysis, Lines& lines) {
  return ItemWriter(std::move(item), std::move(analysis), lines).write(db);
}

} // namespace cti::ingest
