/*
 * Runs ingest-stix by handing the path, source, source URL and timestamp to import_stix_bundle on
 * the context's database.
 */
#include "offline_ingestion/commands.hpp"

namespace cti::offline_ingestion {

Result<StixImportSummary> run_ingest_stix(core::Context& ctx, const core::IngestStixArgs& args,
                                          std::string_view timestamp) {
  return import_stix_bundle(*ctx.db, args.path, args.source, args.source_url, timestamp);
}

} // namespace cti::offline_ingestion
