#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db.hpp"
#include "ingest/feed_item.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/lines.hpp"
#include "ingest/single_item.hpp"
#include "ingest/write_turns.hpp"
#include "ioc/extract.hpp"
#include "tagging/tag_item.hpp"

// How every ingest road stores an item with what the item analysers found in its text
// (analyse_text, made first and without a lock): the item and every analyser's rows in one write
// transaction, which holds the lock only for the writes.
namespace cti::ingest {

// The item's own row: a feed entry prepared beforehand (prepare_feed_item, or the error of
// preparing it), stored by upsert_feed_item; or one page, stored by upsert_single_item.
using ItemRow = std::variant<Result<FeedItem>, SingleItem>;

// What a failure of the item's own row does to its write.
enum class RowFailure {
  ends_write, // the write gives that error, and nothing of the item is stored
  go_on,      // the analysis goes to an item stored under the URL earlier; WrittenItem tells it
};

// Indicators of an item's text, found before its write (ioc::find_article_iocs), to be stored
// with it, `first_seen` their first sighting.
struct ItemIocs {
  std::vector<ioc::FoundIoc> found;
  std::string first_seen;
};

// One item of an ingest road.
struct ItemWrite {
  std::string url; // the item is looked up by it once its row is written
  ItemRow row;
  RowFailure on_row_failure = RowFailure::ends_write;
  // The feed roads' CVE and family tags, from the text scanned beforehand (see tagging::tag_item);
  // their failures are dropped without a message. None: the item is not tagged here.
  std::optional<tagging::ScannedItemText> tags;
  // The PDF road's indicators; a feed entry's row stores its own (FeedItem), a page none.
  std::optional<ItemIocs> iocs;
};

// The item as its write left it.
struct WrittenItem {
  std::optional<std::int64_t> item_id; // none when nothing is stored under the URL
  Result<std::size_t> rules = 0;       // detection rules added, or the error of their storage
  std::uint64_t iocs = 0;              // indicator inserts tried (ItemWrite::iocs)
  // With RowFailure::go_on, what would have ended the write: the failure of the item's row, and
  // then that of the write's transaction (begun, committed, or refused a part by the disk or the
  // file, Fault::storage), after which nothing of the item is stored.
  std::optional<Error> row_failure;
  std::optional<Error> write_failure;
};

// Writes an item and what the analysers found in its text, in the write transaction it is given,
// in this order: the item's row, its lookup by URL, the CVE and family tags, the actor tags, host
// observables and behaviours, the attack flow, the detection rules, the indicators. A failure of
// an analyser leaves the others' rows and the item: the actor tags, observables and flow report
// theirs on `lines` ("[analysis] actor tagging failed item_id=7: ...") and the rules' is given
// back; indicator inserts that fail are told in one "[!] " line (ioc::store_article_iocs).
//
// A feed task hands the writer to the run's turns (WriteTurns::hand), whose writer thread calls
// write_in_transaction; the single-item roads write it at once (write_item). Either then takes
// `outcome`.
class ItemWriter final : public SharedWrite {
public:
  ItemWriter(ItemWrite item, ItemAnalysis analysis, Lines& lines)
      : item_(std::move(item)), analysis_(std::move(analysis)), lines_(lines) {}

  // One attempt at the whole write in the open write transaction on `db`; false when a failure
  // cost the transaction (it is then begun again and this called again).
  bool write_in_transaction(db::Db& db) override;

  // How the write ended once its transaction was `committed` (or not): the error of the item's
  // row (RowFailure::ends_write), of its lookup (after committing what came before it) or of the
  // transaction (RowFailure::ends_write), else the item as written.
  Result<WrittenItem> outcome(Result<void> committed);

private:
  // The parts in order; none when a failure cost the transaction.
  Result<std::optional<WrittenItem>> write_parts();
  Result<void> store_flow(std::int64_t id);
  // What the write gives when its transaction failed with `error`.
  Result<WrittenItem> transaction_failed(const Error& error) const;

  // The parts of an item's write that fail on their own.
  enum Part : std::size_t { k_item, k_tags, k_actors, k_observables, k_flow, k_rules, k_iocs, k_parts };
  // How a part ended: `lost` when its failure cost the whole transaction, which SQLite rolls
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
  std::optional<Error> row_error_;
  std::optional<Error> rules_error_;
  std::optional<Error> storage_error_; // what the disk or the file refused: the item is not stored
};

// An item's write handed to a run's turns (WriteTurns::hand(turn, own, writer)) until its outcome
// is taken (writer.outcome(turns.wait(turn))).
struct HandedItem {
  HandedItem(ItemWrite item, ItemAnalysis analysis, Lines& lines)
      : writer(std::move(item), std::move(analysis), lines) {}

  ItemWriter writer;
  WriteTurns::Handed turn; // last: its destructor waits for the turn that writes `writer`
};

// Writes `item` with `analysis` in a write transaction of its own on `db` and gives the outcome:
// the single-item roads' write.
Result<WrittenItem> write_item(db::Db& db, ItemWrite item, ItemAnalysis analysis, Lines& lines);

} // namespace cti::ingest
