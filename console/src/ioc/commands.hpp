#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The IOC commands, on the command connection `*ctx.db`. The two manual ones write every
// message, their results included, to `ctx.err`.
namespace cti::ioc {

Result<void> run_ioc_add(core::Context& ctx, const core::IocAddArgs& args);
Result<void> run_ioc_import(core::Context& ctx, const core::IocImportArgs& args);

// The enriched IOC exports; both run on `*ctx.db` and print their report on `ctx.out`.
Result<void> run_export_stix(core::Context& ctx, const core::ExportStixArgs& args);
Result<void> run_export_iocs_csv(core::Context& ctx, const core::ExportIocsCsvArgs& args);

} // namespace cti::ioc
