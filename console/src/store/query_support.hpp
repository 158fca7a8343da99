#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "db/db.hpp"

// Pieces shared by the store queries. Day windows are bound as the modifier of
// datetime('now', ?N), so no value is ever spliced into SQL text.
namespace cti::store {

// The datetime modifier `days` days back: "-14 days". A negative count gives "--3 days", which
// SQLite rejects, so such a window matches nothing.
std::string days_back(std::int64_t days);

// A row limit as SQLite binds it; counts beyond its range mean "all rows".
std::int64_t limit_param(std::uint64_t limit);

// One field of a CSV record: its header and the statement column it is read from.
struct CsvColumn {
  std::string_view header;
  int column = 0;
};

// Creates the CSV file at `path`, writes the headers of `columns`, then one record per row of
// the prepared and bound `stmt` (NULL as an empty field), and closes the file. Callers prepare
// and bind before calling, so a statement that fails leaves an existing file untouched.
Result<void> write_rows_csv(db::Stmt& stmt, std::span<const CsvColumn> columns, const std::filesystem::path& path);

} // namespace cti::store
