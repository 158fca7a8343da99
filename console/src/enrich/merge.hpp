#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "enrich/provider.hpp"

// How the outcomes of the services for one indicator become its `ioc_enrichment` row.
namespace cti::enrich {

// The data columns of one `ioc_enrichment` row; none binds NULL.
struct EnrichmentRow {
  std::optional<std::int32_t> vt_score;
  std::optional<std::int32_t> vt_hits;
  std::optional<std::string> first_seen;
  std::optional<std::int64_t> urlhaus_hit; // 1 or none, never 0
  std::optional<std::string> urlhaus_tags;
  bool operator==(const EnrichmentRow&) const = default;
};

// The results among `outcomes` (in provider order, VirusTotal first) merged into one record:
// position 0 gives `vt_score`, `vt_hits` and `first_seen`; a later position gives
// `urlhaus_first_seen` (or its `first_seen`) when none is set yet; for the URL count, status,
// tags and reference the first position that has one wins. Errors contribute nothing.
EnrichResult merge_outcomes(const std::vector<EnrichOutcome>& outcomes);

// Sets `merged.first_seen` to the byte-wise smaller of `first_seen` and `urlhaus_first_seen`
// (whichever is set when only one is); `urlhaus_first_seen` stays as it is.
void merge_first_seen(EnrichResult& merged);

// The row to write for an indicator, or none when it must stay a candidate. A row is written
// when a score, a verdict count or a first-seen date was found; otherwise, when every outcome
// settles the indicator (see `settles`), a row with every data column none marks it looked up.
std::optional<EnrichmentRow> row_to_write(const std::vector<EnrichOutcome>& outcomes);

} // namespace cti::enrich
