#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  std::string_view url; // the item is looked up by it once `write` has run
  // Stores or refreshes the item on the connection it is given, the one of the write
  // transaction; a failure leaves nothing.
  std::function<Result<StoredText>(db::Db&)> write;
  // Takes a failure of `write` (or of the item's transaction itself); the analysis then still goes
  // to an item stored under `url` earlier. Without it such a failure ends the call.
  std::function<void(const Error&)> write_failed;
  // The feed roads' CVE and family tags, from the text scanned beforehand (see tagging::tag_item);
  // their failures are dropped without a message.
  const tagging::ScannedItemText* tags = nullptr;
  // The write transaction is one turn of these, on their connection, when the writer is one of
  // several tasks.
  WriteTurns* turns = nullptr;
};

// The item as write_item left it.
struct WrittenItem {
  std::optional<std::int64_t> item_id; // none when nothing is stored under the URL
  Result<std::size_t> rules = 0;       // detection rules added, or the error of their storage
};

// Writes `item` and `analysis` in one write transaction (a turn of `item.turns`, when given, whose
// transaction holds the items of other tasks too), in this order: the item, its lookup by
// URL, the CVE and family tags, the actor tags, host observables and behaviours, the attack flow,
// the detection rules. A failure of an analyser leaves the others' rows and the item: the actor
// tags, observables and flow report theirs on `lines` ("[analysis] actor tagging failed
// item_id=7: ...") and the rules' is given back. Fails with the error of the lookup (after
// committing what came before it) or, without `item.write_failed`, of the item's write.
Result<WrittenItem> write_item(db::Db& db, const ItemWrite& item, const ItemAnalysis& analysis, Lines& lines);

namespace detail {
class ItemWriter;
}

// write_item in two halves, so that a task can go on with its next item while this one waits
// for its turn: the constructor hands the write to its turn (or, without `item.turns`, makes
// it), and `finish` waits for the turn and gives what write_item gives. `item`, `analysis` and
// `lines` must outlive it; the destructor waits for the turn when `finish` was not called.
class HandedItem {
public:
  HandedItem(db::Db& db, const ItemWrite& item, const ItemAnalysis& analysis, Lines& lines);
  HandedItem(const HandedItem&) = delete;
  HandedItem& operator=(const HandedItem&) = delete;
  ~HandedItem();

  Result<WrittenItem> finish();

private:
  std::unique_ptr<detail::ItemWriter> writer_; // stays where it is: the turn holds its write
};

} // namespace cti::ingest
