/*
 * Builds the values that store queries bind, namely a day-window modifier and a clamped row limit.
 * It also writes a statement's rows to a CSV file after a header record. `write_rows_csv` reads
 * each field by the column index in its `CsvColumn`, so the file's field order follows the span.
 */
#include "store/query_support.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "util/csv.hpp"

namespace cti::store {

// For example, 14 gives "-14 days", used as the modifier of datetime('now', ?N).
std::string days_back(std::int64_t days) { return fmt::format("-{} days", days); }

std::int64_t limit_param(std::uint64_t limit) {
  constexpr auto k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Values above INT64_MAX clamp to it. For example, UINT64_MAX binds 9223372036854775807, which
  // LIMIT treats as all rows.
  return static_cast<std::int64_t>(std::min(limit, k_max));
}

Result<void> write_rows_csv(db::Stmt& stmt, std::span<const CsvColumn> columns, const std::filesystem::path& path) {
  TRY_ASSIGN(auto writer, csv::Writer::create(path).map_error(context("creating file " + paths::path_text(path))));
  std::vector<std::string_view> header;
  for (const CsvColumn& column : columns) {
    header.push_back(column.header);
  }
  TRY(writer.write_record(std::span<const std::string_view>(header)));
  // One record buffer is reused across rows. Every slot is overwritten for each row, so no value
  // carries over.
  std::vector<std::optional<std::string>> record(columns.size());
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    for (std::size_t i = 0; i < record.size(); ++i) {
      TRY_ASSIGN(record[i], stmt.get_opt_text(columns[i].column));
    }
    TRY(writer.write_record(std::span<const std::optional<std::string>>(record)));
  }
  // The file is finished only after the last row; any earlier error returns without finishing it.
  return writer.finish();
}

} // namespace cti::store
