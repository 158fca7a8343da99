#include "observables/store.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "observables/behaviors.hpp"
#include "observables/observables.hpp"

namespace cti::observables {

namespace {

constexpr std::string_view k_insert_observable =
    "INSERT OR IGNORE INTO item_observables\n"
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

Result<std::size_t> store_item_observables(db::Db& db, std::int64_t item_id, std::string_view text) {
  const std::vector<Observable> observables = extract_observables(text);
  const std::vector<Behavior> behaviors = derive_behaviors(text, observables);

  std::size_t added = 0;
  TRY_ASSIGN(auto insert_observable, db.prepare_cached(k_insert_observable));
  for (const Observable& observable : observables) {
    insert_observable->reset();
    TRY(insert_observable->bind_all(item_id, observable.kind, observable.value,
                                    static_cast<double>(observable.confidence), observable.evidence));
    TRY_ASSIGN(const int changed, insert_observable->execute());
    added += changed > 0 ? 1 : 0;
  }

  TRY_ASSIGN(auto insert_behavior, db.prepare_cached(k_insert_behavior));
  for (const Behavior& behavior : behaviors) {
    insert_behavior->reset();
    TRY(insert_behavior->bind_all(item_id, behavior.behavior_type, behavior.logsource_product,
                                  behavior.logsource_category, join(behavior.sigma_fields, ","),
                                  join(behavior.attack_tags, ","), static_cast<double>(behavior.confidence),
                                  static_cast<std::int64_t>(behavior.score), behavior.evidence,
                                  join(behavior.source_observables, " | "), join(behavior.command_lines, " | "),
                                  join(behavior.artifacts, " | ")));
    TRY(insert_behavior->execute());
  }
  return added;
}

} // namespace cti::observables
