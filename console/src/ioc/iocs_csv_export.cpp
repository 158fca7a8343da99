/*
 * Writes every stored indicator to a CSV file, one record per iocs row, ordered by type then value
 * and joined with its enrichment row when value and type match. The file is created before the
 * query runs, and the success line on `out` is written only after finish succeeds.
 */
#include <array>

#include <fmt/format.h>

#include "ioc/enriched_exports.hpp"
#include "util/csv.hpp"

namespace cti::ioc {

namespace {

// The enrichment's first sighting wins; with no matching enrichment row, or a NULL there, the
// indicator's own first_seen_at is used.
constexpr std::string_view k_select_all_iocs =
    R"sql(SELECT i.type, i.value, e.vt_score, e.vt_hits, e.anyrun_tags, e.hybrid_tags,
       COALESCE(e.first_seen, i.first_seen_at) AS first_seen, e.last_seen
  FROM iocs i
  LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type
 ORDER BY i.type, i.value)sql";

constexpr std::array<std::string_view, 8> k_header{"type",        "value",       "vt_score",   "vt_hits",
                                                   "anyrun_tags", "hybrid_tags", "first_seen", "last_seen"};

// A NULL number stays nullopt instead of becoming "0": NULL gives nullopt, 42 gives "42".
std::optional<std::string> as_text(const std::optional<std::int32_t>& number) {
  return number ? std::optional<std::string>(std::to_string(*number)) : std::nullopt;
}

} // namespace

Result<void> export_iocs_csv(db::Db& db, const std::string& out_path, std::ostream& out) {
  TRY_ASSIGN(csv::Writer writer,
             csv::Writer::create(out_path).map_error(context(fmt::format("cannot create {}", out_path))));
  TRY(writer.write_record(k_header));
  TRY_ASSIGN(db::Stmt select, db.prepare(k_select_all_iocs));
  while (true) {
    TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) {
      break;
    }
    std::array<std::optional<std::string>, 8> record;
    TRY_ASSIGN(record[0], select.get_opt_text(0));
    TRY_ASSIGN(record[1], select.get_opt_text(1));
    TRY_ASSIGN(const auto vt_score, detail::get_opt_i32(select, 2));
    TRY_ASSIGN(const auto vt_hits, detail::get_opt_i32(select, 3));
    record[2] = as_text(vt_score);
    record[3] = as_text(vt_hits);
    // Columns 4 to 7 are text in the query's order and go straight to the same record slots.
    for (int column = 4; column < 8; ++column) {
      TRY_ASSIGN(record[static_cast<std::size_t>(column)], select.get_opt_text(column));
    }
    TRY(writer.write_record(record));
  }
  TRY(writer.finish());
  out << "[+] Exported IOC CSV: " << out_path << '\n';
  return {};
}

} // namespace cti::ioc
