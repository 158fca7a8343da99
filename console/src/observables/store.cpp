/*
 * Stores the host observables and behaviours of one item. find_item_observables extracts the
 * observables and then derives behaviours from the text and those observables.
 * insert_item_observables writes each as one row through two cached prepared statements,
 * resetting, binding and running the statement per row. INSERT OR IGNORE leaves a row that
 * conflicts with an existing one untouched.
 */
#include "observables/store.hpp"

#include <string>
#include <vector>

namespace cti::observables {

namespace {

// Parameters ?1 to ?5 follow the order of the bind_all arguments below.
constexpr std::string_view k_insert_observable = "INSERT OR IGNORE INTO item_observables\n"
                                                 "             (item_id, kind, value, confidence, evidence)\n"
                                                 "             VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view k_insert_behavior =
    "INSERT OR IGNORE INTO item_behaviors\n"
    "             (item_id, behavior_type, logsource_product, logsource_category,\n"
    "              sigma_fields, attack_tags, confidence, score, evidence, source_observables, command_lines, "
    "artifacts)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// `items` joined with `separator` into `out`, in place of its text; an empty list gives "",
// never NULL. `out` keeps its room from one row to the next.
void join_into(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
  // Example: {"a", "b"} with "," gives "a,b"; a single item gives just that item, with no
  // separator.
  out.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += items[i];
  }
}

} // namespace

ItemObservables find_item_observables(std::string_view text) {
  ItemObservables found;
  found.observables = extract_observables(text);
  // Behaviours are derived from the observables, so the observables must be found first.
  found.behaviors = derive_behaviors(text, found.observables);
  return found;
}

Result<std::size_t> insert_item_observables(db::Db& db, std::int64_t item_id, const ItemObservables& found) {
  // The texts are read in place (db::TextInPlace): each lives until its statement is reset,
  // the joined lists here until the statement is back in the cache.
  using db::TextInPlace;
  // Declared outside the loops, so each buffer is reused per row and still holds its text when the
  // statement runs.
  std::string sigma_fields, attack_tags, source_observables, command_lines, artifacts;
  std::size_t added = 0;
  TRY_ASSIGN(auto insert_observable, db.prepare_cached(k_insert_observable));
  for (const Observable& observable : found.observables) {
    // Reset first, so the cached statement is back at its start before new values are bound.
    insert_observable->reset();
    TRY(insert_observable->bind_all(item_id, TextInPlace{observable.kind}, TextInPlace{observable.value},
                                    static_cast<double>(observable.confidence), TextInPlace{observable.evidence}));
    TRY_ASSIGN(const int changed, insert_observable->execute());
    // A row ignored as already present reports no change and is not counted.
    added += changed > 0 ? 1 : 0;
  }

  TRY_ASSIGN(auto insert_behavior, db.prepare_cached(k_insert_behavior));
  for (const Behavior& behavior : found.behaviors) {
    insert_behavior->reset();
    join_into(sigma_fields, behavior.sigma_fields, ",");
    join_into(attack_tags, behavior.attack_tags, ",");
    join_into(source_observables, behavior.source_observables, " | ");
    join_into(command_lines, behavior.command_lines, " | ");
    join_into(artifacts, behavior.artifacts, " | ");
    TRY(insert_behavior->bind_all(item_id, TextInPlace{behavior.behavior_type}, TextInPlace{behavior.logsource_product},
                                  TextInPlace{behavior.logsource_category}, TextInPlace{sigma_fields},
                                  TextInPlace{attack_tags}, static_cast<double>(behavior.confidence),
                                  static_cast<std::int64_t>(behavior.score), TextInPlace{behavior.evidence},
                                  TextInPlace{source_observables}, TextInPlace{command_lines}, TextInPlace{artifacts}));
    // Behaviour rows are not counted in the result, and a failure here returns at once, leaving
    // every earlier row in place.
    TRY(insert_behavior->execute());
  }
  return added;
}

Result<std::size_t> store_item_observables(db::Db& db, std::int64_t item_id, std::string_view text) {
  return insert_item_observables(db, item_id, find_item_observables(text));
}

} // namespace cti::observables
