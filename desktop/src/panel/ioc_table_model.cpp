/*
 * Helpers for the IOC table: a value's VirusTotal link, the filter key and test, and the text of
 * the enrichment cells.
 */
#include "panel/ioc_table_model.hpp"

#include <array>
#include <utility>

#include "panel/list_reads.hpp"
#include "text/unicode.hpp"

namespace cti::panel {

namespace {

// The hash types share the file page; the table is searched in order and the first exact match
// wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> k_vt_paths{{
    {"ip", "/gui/ip-address/"},
    {"domain", "/gui/domain/"},
    {"md5", "/gui/file/"},
    {"sha1", "/gui/file/"},
    {"sha256", "/gui/file/"},
}};

constexpr std::int64_t k_high_hits = 20;

bool holds(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

} // namespace

std::optional<std::string> vt_gui_link(std::string_view type, std::string_view value) {
  for (const auto& [name, path] : k_vt_paths) {
    if (type == name) {
      std::string link(k_virustotal_web);
      link += path;
      link += value;
      return link;
    }
  }
  return std::nullopt;
}

std::string ioc_filter_key(std::string_view filter) { return text::to_lower(text::trim(filter)); }

// The key is lower-cased already, and the value and type are lowered here, so matching ignores
// case. The id is matched as a substring: key "42" passes item 142.
bool ioc_passes_filter(const IocRow& row, std::string_view key) {
  return key.empty() || holds(text::to_lower(row.value), key) || holds(text::to_lower(row.type), key) ||
         holds(std::to_string(row.item_id), key);
}

EnrichmentCells enrichment_cells(const IocRow& row) {
  EnrichmentCells cells;
  cells.vt_hits = row.vt_hits ? std::to_string(*row.vt_hits) : "-";
  // Exactly 20 hits is not high; 21 is.
  cells.high_hits = row.vt_hits && *row.vt_hits > k_high_hits;
  // The views point into the row, so the cells must not outlive it.
  cells.first_seen = row.first_seen ? std::string_view(*row.first_seen) : "-";
  cells.enriched_at = row.enriched_at ? std::string_view(*row.enriched_at) : "Not enriched";
  return cells;
}

} // namespace cti::panel
