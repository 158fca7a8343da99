#pragma once

#include "db/db.hpp"

namespace cti::db {

// Runs the main schema batch on `db`: three pragmas, then the fifteen tables and their indexes,
// each created only when missing. Run by both programs on their start-up connections. The first
// failing statement's error is returned; the statements before it stay applied.
Result<void> init_schema(Db& db);

// Creates the tag tables of the main schema (`item_cves`, `item_malware` and their indexes)
// when missing, in one transaction.
Result<void> init_tag_tables(Db& db);

// Creates `items` and `iocs` with their indexes when missing, in the caller's transaction.
Result<void> create_item_tables(Db& db);

// The generation of the store's items, kept in the file's user version: each reset of the items
// moves it on, so a writer that holds on to what it read of them can tell they were reset under
// it.
Result<std::int64_t> item_generation(Db& db);
// Moves the generation on, in the caller's transaction.
Result<void> advance_item_generation(Db& db);

// `error` of a statement about item `item_id`, naming the item ("...: no item with item_id=7")
// when no item has that id: an insert's foreign-key failure then says which item it missed.
Error naming_missing_item(Db& db, std::int64_t item_id, Error error);

// Creates `stix_objects`, the pulled STIX objects kept whole (`id`, `type`, `raw`), when missing.
// It is no part of the main schema batch.
Result<void> init_stix_objects(Db& db);

} // namespace cti::db
