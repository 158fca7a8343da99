#pragma once

#include <filesystem>

#include "gui/job_channel.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::ingest {

// Runs the console program's `ingest-yesterday-only` on `db_path` (CORVANE_TI_DB when set
// instead) in the database's folder and waits for it: " ✔ Ingest completed" on exit code 0,
// else a failure text with the exit status and both output streams whole.
gui::JobResult run_ingest_job(const std::filesystem::path& db_path);

// The same for `enrich-iocs`: "Enrichment completed", or its failure text.
gui::JobResult run_enrich_job(const std::filesystem::path& db_path);

// "↓ Ingest (yesterday)": unless an ingest is in flight, marks it running and busy, clears the
// last error and starts the job on a copy of the database path.
void start_ingest_job(gui::TiApp& app);

// "Enrich IOCs": while an enrichment is in flight only marks it running again; else marks it
// running and busy, clears the last outcome and starts the job.
void start_enrich_job(gui::TiApp& app);

// Takes the ingest job's message when one waits: a success reloads the Items then the IOC list
// and shows its text; a failure shows "Ingest failed: " and the text. True when it handled an
// outcome.
bool poll_ingest(gui::TiApp& app);

// Takes the enrichment job's message when one waits: a success reloads the IOC list. True when
// it handled an outcome.
bool poll_enrich(gui::TiApp& app);

} // namespace cti::ingest
