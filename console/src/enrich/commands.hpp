#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The enrichment command: looks up stored indicators at VirusTotal and URLhaus and writes what
// they know to `ioc_enrichment`, on the command connection `*ctx.db`.
namespace cti::enrich {

Result<void> run_enrich_iocs(core::Context& ctx, const core::EnrichIocsArgs& args);

} // namespace cti::enrich
