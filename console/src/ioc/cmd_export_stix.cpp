/*
 * Hands the STIX bundle export the command connection, output path and report stream.
 */
#include "ioc/commands.hpp"
#include "ioc/enriched_exports.hpp"

namespace cti::ioc {

Result<void> run_export_stix(core::Context& ctx, const core::ExportStixArgs& args) {
  return export_stix_bundle(*ctx.db, args.out, ctx.out);
}

} // namespace cti::ioc
