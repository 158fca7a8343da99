/*
 * Runs the IOC extraction over stored rules on the command connection; the command's arguments are
 * not read.
 */
#include "rules/commands.hpp"
#include "rules/rule_iocs.hpp"

namespace cti::rules {

Result<void> run_extract_iocs_from_rules(core::Context& ctx, const core::ExtractIocsFromRulesArgs&) {
  TRY(extract_iocs_from_rules(*ctx.db, ctx.out));
  return {};
}

} // namespace cti::rules
