#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "db/db.hpp"
#include "util/error.hpp"

// Detection rules read from files on disk, stored as artifacts of the one rule-import item.
namespace cti::rules {

// The id of the rule-import item ("local://rules"); "Query returned no rows" when there is none.
Result<std::int64_t> rules_item_id(db::Db& db);

// Creates the rule-import item when it is missing, then stores every regular file under `path`
// (the path itself when it names a file; folders depth first in the order the file system lists
// them; symbolic links inside not followed; what cannot be listed skipped) as an artifact of
// `kind` with the file's name and whole text, and prints "[+] Ingested N <kind> rules from
// <path>" on `out`. A text already stored under `kind` adds nothing. A file that cannot be read,
// or is not UTF-8, ends the import; what was stored before it stays. Returns the number added.
Result<std::uint64_t> ingest_rule_dir(db::Db& db, const std::string& path, const std::string& kind, std::ostream& out);

} // namespace cti::rules
