#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "enrich/provider.hpp"
#include "util/error.hpp"

// The enrichment run over the stored indicators.
namespace cti::enrich {

// An indicator to look up: its value and type as stored in `iocs`.
struct Candidate {
  std::string value;
  std::string type;
  bool operator==(const Candidate&) const = default;
};

// The pause after each indicator, which keeps the run within the services' rate limits; tests
// pass one that only counts.
using Pause = std::function<void()>;

// Up to 70 distinct indicators (sha256, sha1, md5, url, ip) of items that are not junk and
// have no `ioc_enrichment` row yet, newest `iocs` row first.
Result<std::vector<Candidate>> select_candidates(db::Db& db);

// Looks up every candidate with every provider (the lookups of one candidate at the same
// time), writes the merged rows to `ioc_enrichment` and pauses after each candidate. Lookup
// lines and "Enrich failed for (" lines go to `err` terminal-safe; the rows keep the values as
// stored. Fails on the first database error; rows written before it stay.
Result<void> enrich_candidates(db::Db& db, const std::vector<std::unique_ptr<EnrichProvider>>& providers,
                               std::ostream& err, const Pause& pause);

} // namespace cti::enrich
