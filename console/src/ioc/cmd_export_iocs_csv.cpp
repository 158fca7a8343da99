/*
 * Hands the IOC CSV export the command connection, output path and report stream.
 */
#include "ioc/commands.hpp"
#include "ioc/enriched_exports.hpp"

namespace cti::ioc {

Result<void> run_export_iocs_csv(core::Context& ctx, const core::ExportIocsCsvArgs& args) {
  return export_iocs_csv(*ctx.db, args.out, ctx.out);
}

} // namespace cti::ioc
