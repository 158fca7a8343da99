/*
 * Ingests a rule folder on the command connection, dropping the added count that ingest_rule_dir
 * has already printed.
 */
#include "rules/commands.hpp"
#include "rules/rule_import.hpp"

namespace cti::rules {

Result<void> run_ingest_other(core::Context& ctx, const core::IngestOtherArgs& args) {
  TRY(ingest_rule_dir(*ctx.db, args.dir, args.kind, ctx.out));
  return {};
}

} // namespace cti::rules
