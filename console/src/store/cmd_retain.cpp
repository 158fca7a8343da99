/*
 * Runs retain by handing the command connection to `apply_retention`, ignoring its arguments.
 */
#include "store/commands.hpp"
#include "store/retention.hpp"

namespace cti::store {

Result<void> run_retain(core::Context& ctx, const core::RetainArgs&) { return apply_retention(*ctx.db); }

} // namespace cti::store
