#include "observables/store.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace cti::observables {

namespace {

constexpr std::string_view k_insert_observable = "INSERT OR IGNORE INTO item_observables\n"
                                                 "             (item_id, kind, value, confidence, evidence)\n"
                                                 "             VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view k_insert_behavior =
    "INSERT OR IGNORE INTO item_behaviors\n"
    "             (item_id, behavior_type, logsource_product, logsource_category,\n"
    "              sigma_fields, attack_tags, confidence, score, evidence, source_observables, command_lines, "
    "artifacts)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// `items` joined with `separator`; an empty list gives "", never NULL.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::to_string(fmt::join(items, separator));
}

} // namespace

ItemObservables find_item_observables(std::string_view text) {
  ItemObservables found;
  found.observables = extract_observables(text);
  found.behaviors = derive_behaviors(text, found.observables);
  return found;
}

Result<std::size_t> insert_item_observables(db::Db& db, std::int64_t item_id, const ItemObservables& found) {
  std::size_t added = 0;
  TRY_ASSIGN(auto insert_observable, db.prepare_cached(k_insert_observable));
  for (const Observable& observable : found.observables) {
    insert_observable->reset();
    TRY(insert_observable->bind_all(item_id, observable.kind, observable.value,
                                    static_cast<double>(observable.confidence), observable.evidence));
    TRY_ASSIGN(const int changed, insert_observable->execute());
    added += changed > 0 ? 1 : 0;
  }

  TRY_ASSIGN(auto insert_behavior, db.prepare_cached(k_insert_behavior));
  for (const Behavior& behavior : found.behaviors) {
    insert_behavior->reset();
    TRY(insert_behavior->bind_all(
        item_id, behavior.behavior_type, behavior.logsource_product, behavior.logsource_category,
        join(behavior.sigma_fields, ","), join(behavior.attack_tags, ","), static_cast<double>(behavior.confidence),
        static_cast<std::int64_t>(behavior.score), behavior.evidence, join(behavior.source_observables, " | "),
        join(behavior.command_lines, " | "), join(behavior.artifacts, " | ")));
    TRY(insert_behavior->execute());
  }
  return added;
}

Result<std::size_t> store_item_observables(db::Db& db, std::int64_t item_id, std::string_view text) {
  return insert_item_observables(db, item_id, find_item_observables(text));
}

} // namespace cti::observables
