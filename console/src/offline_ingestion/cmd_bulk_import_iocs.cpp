/*
 * Runs bulk-import-iocs by handing the path, source, source URL and timestamp to import_ioc_file
 * on the context's database.
 */
#include "offline_ingestion/commands.hpp"

namespace cti::offline_ingestion {

Result<IocImportSummary> run_bulk_import_iocs(core::Context& ctx, const core::BulkImportIocsArgs& args,
                                              std::string_view timestamp) {
  return import_ioc_file(*ctx.db, args.path, args.source, args.source_url, timestamp);
}

} // namespace cti::offline_ingestion
