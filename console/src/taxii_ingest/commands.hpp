#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The TAXII pull command.
namespace cti::taxii_ingest {

// Pulls one collection of the TAXII server `--server` into `stix_objects` of `--db-path`,
// reporting its steps on standard output.
Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args);

} // namespace cti::taxii_ingest
