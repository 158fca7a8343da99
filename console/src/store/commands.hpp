#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The commands that work on stored data alone. Each runs on the command connection `*ctx.db`
// and writes its report to `ctx.out`; the dispatcher prints the confirmation lines of add-tag,
// add-artifact, export-artifacts and reset-db.
namespace cti::store {

Result<void> run_list(core::Context& ctx, const core::ListArgs& args);
Result<void> run_stats(core::Context& ctx, const core::StatsArgs& args);
Result<void> run_export(core::Context& ctx, const core::ExportArgs& args);
Result<void> run_export_iocs(core::Context& ctx, const core::ExportIocsArgs& args);
Result<void> run_add_tag(core::Context& ctx, const core::AddTagArgs& args);
Result<void> run_list_tags(core::Context& ctx, const core::ListTagsArgs& args);
Result<void> run_find_by_tag(core::Context& ctx, const core::FindByTagArgs& args);
Result<void> run_add_artifact(core::Context& ctx, const core::AddArtifactArgs& args);
Result<void> run_list_artifacts(core::Context& ctx, const core::ListArtifactsArgs& args);
Result<void> run_export_artifacts(core::Context& ctx, const core::ExportArtifactsArgs& args);
Result<void> run_retain(core::Context& ctx, const core::RetainArgs& args);
Result<void> run_reset_db(core::Context& ctx, const core::ResetDbArgs& args);

} // namespace cti::store
