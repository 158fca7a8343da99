#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The commands on detection rules. Both run on the command connection `*ctx.db` and print their
// own report on `ctx.out`.
namespace cti::rules {

Result<void> run_ingest_other(core::Context& ctx, const core::IngestOtherArgs& args);
Result<void> run_extract_iocs_from_rules(core::Context& ctx, const core::ExtractIocsFromRulesArgs& args);

} // namespace cti::rules
