#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attack_flow/attack_flow.hpp"
#include "db/db.hpp"
#include "ingest/lines.hpp"
#include "ingest/write_turns.hpp"
#include "observables/store.hpp"
#include "rules/rules_in_text.hpp"
#include "tagging/tag_item.hpp"

// How every ingest road stores an item with what the item analysers find in its text: the
// analysis is made first, without a lock, and then the item and every analyser's rows are written
// in one write transaction, which holds the lock only for the writes.
namespace cti::ingest {

// Whether the analysis stores host observables and behaviours (PDF reports get none).
enum class Observables { store, skip };

// What the analysers find in an item's text: actor names, host observables and behaviours
// (unless skipped), the attack flow (or the error of writing its document) and detection rules.
struct ItemAnalysis {
  std::vector<std::string_view> actors;
  std::optional<observables::ItemObservables> observables;
  Result<std::optional<attack_flow::StoredFlow>> flow;
  std::vector<rules::FoundRule> rules;
};

// The analysis of `text`. The rule finders read `rule_text`: on the roads that read an article
// page, a text in which the page's code blocks keep their lines; elsewhere `text` itself.
ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text,
                          Observables observables = Observables::store);

// What an item's write left stored: `as_scanned` when the item holds the very text its tags were
// scanned from (a new item written from it), which the tags then need not read back.
enum class StoredText { other, as_scanned };

// One item of an ingest road.
struct ItemWrite {
  std::string url; // the item is looked up by it once `write` has run
  // Stores or refreshes the item on the connection it is given, the one of the write
  // transaction; a failure leaves nothing.
  std::function<Result<StoredText>(db::Db&)> write;
  // Takes a failure of `write` (or of the item's transaction itself); the analysis then still goes
  // to an item stored under `url` earlier. Without it such a failure ends the write.
  std::function<void(const Error&)> write_failed;
  // The feed roads' CVE and family tags, from the text scanned beforehand (see tagging::tag_item);
  // their failures are dropped without a message. None: the item is not tagged here.
  std::optional<tagging::ScannedItemText> tags;
};

// The item as its write left it.
struct WrittenItem {
  std::optional<std::int64_t> item_id; // none when nothing is stored under the URL
  Result<std::size_t> rules = 0;       // detection rules added, or the error of their storage
};

// Writes an item and what the analysers found in its text, in one write transaction, in this
// order: the item, its lookup by URL, the CVE and family tags, the actor tags, host observables and
// behaviours, the attack flow, the detection rules. A failure of an analyser leaves the others'
// rows and the item: the actor tags, observables and flow report theirs on `lines` ("[analysis]
// actor tagging failed item_id=7: ...") and the rules' is given back. Gives the error of the lookup
// (after committing what came before it) or, without `write_failed`, of the item's write.
//
// A feed task hands the write to the run's writer thread and goes on with its next entry:
// `hand`, and later `finish`. The turn that writes it calls `attempt` on that thread.
class ItemWriter {
public:
  ItemWriter(ItemWrite item, ItemAnalysis analysis, Lines& lines)
      : item_(std::move(item)), analysis_(std::move(analysis)), lines_(lines) {}
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // Makes the write now, in a transaction of its own on `db`.
  Result<WrittenItem> write(db::Db& db);

  // Hands the write to a turn of `turns` (`own` is the task's connection, used when the run has
  // none of its own) and returns at once. The writer stays where it is until `finish` (or its
  // destructor) has waited for the turn.
  void hand(WriteTurns& turns, db::Db& own);
  // Waits for the turn of the handed write and gives how it ended.
  Result<WrittenItem> finish();

private:
  // One attempt at the whole write in the open write transaction on `db`; false when a failure
  // cost the transaction (the turn then begins it again and calls this again).
  bool attempt(db::Db& db);
  // The parts in order; none when a failure cost the transaction.
  Result<std::optional<WrittenItem>> write_parts();
  Result<void> store_flow(std::int64_t id);
  // What the write gives once its transaction has `committed` (or not).
  Result<WrittenItem> outcome(Result<void> committed);
  // A failure of the item's own write: told to `item_.write_failed` when it has one.
  Result<WrittenItem> write_failed(const Error& error);

  // The parts of an item's write that fail on their own.
  enum Part : std::size_t { k_item, k_tags, k_actors, k_observables, k_flow, k_rules, k_parts };
  // How a part ended: `lost` when its failure cost the whole transaction, which the engine rolls
  // back on a full disk or an I/O error.
  enum class Outcome { done, failed, lost };
  // Runs `body` unless the part failed before; a failure goes to `failed`.
  template <class Body, class Failed> Outcome run_part(Part part, const Body& body, const Failed& failed);
  std::function<void(const Error&)> report(std::string_view analyser, std::int64_t id);

  const ItemWrite item_;
  const ItemAnalysis analysis_;
  Lines& lines_;
  db::Db* db_ = nullptr; // the connection of the write transaction, during an attempt
  // A part that fails is reported once and left out from then on: when its failure cost the
  // transaction, the transaction is begun again and the parts before it are written again
  // without it, so that no part's failure takes another part's rows with it. A part that the
  // disk or the file refused (Fault::storage) fails the whole item instead: what was written of
  // it goes with the transaction, which is made again without the item, and nothing of it is
  // stored.
  std::array<bool, k_parts> failed_{};
  std::optional<Result<WrittenItem>> written_; // by the last attempt that kept the transaction
  std::optional<Error> write_error_;
  std::optional<Error> rules_error_;
  std::optional<Error> storage_error_; // what the disk or the file refused: the item is not stored
  WriteTurns* turns_ = nullptr;
  WriteTurns::Handed handed_; // last: its destructor waits for the turn that reads the rest
};

// The item write of the single-item roads: ItemWriter::write.
Result<WrittenItem> write_item(db::Db& db, ItemWrite item, ItemAnalysis analysis, Lines& lines);

} // namespace cti::ingest
