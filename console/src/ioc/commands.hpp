#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The manual IOC commands. Both run on the command connection `*ctx.db` and write every
// message, their results included, to `ctx.err`.
namespace cti::ioc {

Result<void> run_ioc_add(core::Context& ctx, const core::IocAddArgs& args);
Result<void> run_ioc_import(core::Context& ctx, const core::IocImportArgs& args);

} // namespace cti::ioc
