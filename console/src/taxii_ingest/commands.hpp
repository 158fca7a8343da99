#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "taxii_ingest/taxii_client.hpp"
#include "util/error.hpp"

// The TAXII pull command.
namespace cti::taxii_ingest {

// Pulls one collection of the TAXII server `--server` into `stix_objects` of `--db-path`,
// reporting its steps on standard output, within the time limits of `ctx.waits`.
Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args);

// The same within `limits`.
Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args, const PullLimits& limits);

} // namespace cti::taxii_ingest
