#pragma once

#include "db/db.hpp"

namespace cti::store {

// Marks items older than 7 days as junk and deletes items older than 30 days (with every row
// that refers to them), in one transaction. An item's age is its published_at, else its
// first_seen_at; an item whose time cannot be read is left alone.
Result<void> apply_retention(db::Db& db);

// Removes every item and IOC: empties the item child tables (tags links, artifacts,
// techniques, CVEs, malware, attack flows, observables, behaviours) and drops `items` and
// `iocs`, which the main schema re-creates on the next start. `tags`, `ioc_enrichment`, the X
// tables and `app_settings` keep their rows.
Result<void> reset_db(db::Db& db);

} // namespace cti::store
