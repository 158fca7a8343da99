#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/db.hpp"

namespace cti::ingest {

// Whether the analysis stores host observables and behaviours (PDF reports get none).
enum class Observables { store, skip };

// The one place every ingest road hands a stored item (`item_id`, its `text`) to the item
// analysers, which run in this order: actor tagging, host observables and behaviours (unless
// `observables` is skip), the attack flow, detection rules. The rule finders read `rule_text`,
// which is `text` itself but on ingest-single, where code blocks keep their lines. Failures of
// the first three are dropped; a failure of the rule extraction is returned. Gives the number of
// detection rules added.
Result<std::size_t> analyse_item(db::Db& db, std::int64_t item_id, std::string_view text, std::string_view rule_text,
                                 Observables observables = Observables::store);

} // namespace cti::ingest
