#pragma once

#include <string_view>

#include "core/commands.hpp"
#include "core/context.hpp"
#include "offline_ingestion/ioc_file_import.hpp"
#include "offline_ingestion/stix_import.hpp"
#include "util/error.hpp"

// The offline imports. Both run on the command connection `*ctx.db`, print nothing themselves
// and return their summary; `timestamp` is the import time written into every time column.
namespace cti::offline_ingestion {

// ingest-stix: one STIX bundle file as one item with its tags and IOCs.
Result<StixImportSummary> run_ingest_stix(core::Context& ctx, const core::IngestStixArgs& args,
                                          std::string_view timestamp);

// bulk-import-iocs: one file of indicators as one item with its IOCs.
Result<IocImportSummary> run_bulk_import_iocs(core::Context& ctx, const core::BulkImportIocsArgs& args,
                                              std::string_view timestamp);

} // namespace cti::offline_ingestion
