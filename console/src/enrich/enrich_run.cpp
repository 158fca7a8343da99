/*
 * Picks up to seventy unenriched indicators and looks each one up with every provider in parallel.
 * It prints each lookup's notes and failures to the error stream, merges the outcomes into at most
 * one ioc_enrichment upsert, then pauses. All candidates are read before the first write, and one
 * prepared upsert is reused for every row.
 */
#include "enrich/enrich_run.hpp"

#include <future>

#include <fmt/format.h>

#include "enrich/merge.hpp"
#include "text/terminal.hpp"

namespace cti::enrich {

namespace {

// The newest IOC rows first, read backwards by id until seventy values are found: a value that
// stands under several items takes the place of its newest row. The item's junk flag is read per
// row, so no part of the store is read beyond the rows passed over.
constexpr std::string_view k_select_candidates = R"sql(
SELECT DISTINCT i.value, i.type
FROM iocs i NOT INDEXED
LEFT JOIN ioc_enrichment e
  ON e.ioc = i.value AND e.ioc_type = i.type
WHERE i.type IN ('sha256', 'sha1', 'md5', 'url', 'ip')
  AND e.ioc IS NULL
  AND (SELECT it.is_junk FROM items it WHERE it.id = i.item_id) = 0
ORDER BY i.id DESC
LIMIT 70
)sql";

// COALESCE keeps a stored value wherever the new row binds none, and enriched_at is renewed every
// time. A row whose data columns are all none therefore only marks the indicator as looked up.
constexpr std::string_view k_upsert_enrichment = R"sql(
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_score, vt_hits, first_seen, urlhaus_hit, urlhaus_tags, enriched_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP)
ON CONFLICT(ioc, ioc_type) DO UPDATE SET
  vt_score     = COALESCE(excluded.vt_score,     ioc_enrichment.vt_score),
  vt_hits      = COALESCE(excluded.vt_hits,      ioc_enrichment.vt_hits),
  first_seen   = COALESCE(excluded.first_seen,   ioc_enrichment.first_seen),
  urlhaus_hit  = COALESCE(excluded.urlhaus_hit,  ioc_enrichment.urlhaus_hit),
  urlhaus_tags = COALESCE(excluded.urlhaus_tags, ioc_enrichment.urlhaus_tags),
  enriched_at  = CURRENT_TIMESTAMP
)sql";

// One provider's outcome with its own notes, so that each thread writes to a separate Notes.
struct Lookup {
  EnrichOutcome outcome;
  Notes notes;
};

// Every provider's lookup of `candidate`, all in flight at once; results in provider order.
std::vector<Lookup> look_up(const std::vector<std::unique_ptr<EnrichProvider>>& providers, const Candidate& candidate) {
  std::vector<std::future<Lookup>> pending;
  pending.reserve(providers.size());
  for (const auto& provider : providers) {
    // The lambda holds the provider and candidate by reference. Every future is waited on before
    // look_up returns, so both outlive the threads.
    pending.push_back(std::async(std::launch::async, [&provider, &candidate] {
      Lookup lookup{EnrichResult{}, {}};
      lookup.outcome = provider->lookup(candidate.value, candidate.type, lookup.notes);
      return lookup;
    }));
  }
  std::vector<Lookup> lookups;
  lookups.reserve(pending.size());
  // The futures are waited on in provider order, so lookups[i] belongs to providers[i]. A
  // candidate takes as long as its slowest lookup.
  for (auto& future : pending) {
    lookups.push_back(future.get());
  }
  return lookups;
}

Result<void> write_row(db::Stmt& upsert, const Candidate& candidate, const EnrichmentRow& row) {
  upsert.reset();
  TRY(upsert.bind_all(candidate.value, candidate.type, row.vt_score, row.vt_hits, row.first_seen, row.urlhaus_hit,
                      row.urlhaus_tags));
  TRY(upsert.execute());
  return {};
}

} // namespace

// Every row is read into memory before enrich_candidates prepares or runs the upsert.
Result<std::vector<Candidate>> select_candidates(db::Db& db) {
  TRY_ASSIGN(db::Stmt stmt, db.prepare(k_select_candidates));
  std::vector<Candidate> candidates;
  while (true) {
    TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      break;
    }
    TRY_ASSIGN(std::string value, stmt.get_text(0));
    TRY_ASSIGN(std::string type, stmt.get_text(1));
    candidates.push_back({std::move(value), std::move(type)});
  }
  return candidates;
}

Result<void> enrich_candidates(db::Db& db, const std::vector<std::unique_ptr<EnrichProvider>>& providers,
                               std::ostream& err, const Pause& pause) {
  TRY_ASSIGN(const std::vector<Candidate> candidates, select_candidates(db));
  TRY_ASSIGN(db::Stmt upsert, db.prepare(k_upsert_enrichment));
  for (const Candidate& candidate : candidates) {
    std::vector<Lookup> lookups = look_up(providers, candidate);
    std::vector<EnrichOutcome> outcomes;
    // Notes are printed only after all lookups have ended, in provider order, so lines of parallel
    // lookups never interleave.
    for (Lookup& lookup : lookups) {
      for (const std::string& note : lookup.notes) {
        err << text::terminal_safe(note) << '\n';
      }
      outcomes.push_back(std::move(lookup.outcome));
    }
    // position is the provider index, printed as src#0 for VirusTotal and src#1 for URLhaus. Skips
    // of any reason print nothing here.
    for (std::size_t position = 0; position < outcomes.size(); ++position) {
      const EnrichOutcome& outcome = outcomes[position];
      if (!outcome && outcome.error().kind != EnrichError::Kind::skipped) {
        err << text::terminal_safe(fmt::format("Enrich failed for ({} {}), src#{}: {}\n", candidate.type,
                                               candidate.value, position, outcome.error().display()));
      }
    }
    // Flushed before the write and the pause, so a candidate's lines appear while the run sleeps.
    err.flush();
    // There is no row when nothing was found and some lookup failed or was passingly skipped; that
    // indicator stays a candidate for a later run.
    if (const auto row = row_to_write(outcomes)) {
      TRY(write_row(upsert, candidate, *row));
    }
    // The pause follows every candidate, written or not, since its lookups were sent either way.
    pause();
  }
  return {};
}

} // namespace cti::enrich
