#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The commands that work on stored data alone. Each runs on the command connection `*ctx.db`
// and writes its report to `ctx.out`; the dispatcher prints the confirmation lines of add-tag,
// add-artifact, export-artifacts and reset-db.
namespace cti::store {

// list: the items of the last 14 days (junk left out unless asked), newest first, as a
// box-drawn table of at most `limit` rows.
Result<void> run_list(core::Context& ctx, const core::ListArgs& args);

// stats: the counts of the last `days` days by ingestion time: items, IOCs per type, YARA,
// Sigma and Snort artifacts.
Result<void> run_stats(core::Context& ctx, const core::StatsArgs& args);

// export: the items of list's window as a CSV file at `out`, summaries included.
Result<void> run_export(core::Context& ctx, const core::ExportArgs& args);

// export-iocs: the address and hash IOCs of list's window as a CSV file at `out`.
Result<void> run_export_iocs(core::Context& ctx, const core::ExportIocsArgs& args);

// add-tag: links the tag `name` to the item stored under `item_url`, creating the tag with
// `kind` when it is new; an unknown item URL fails.
Result<void> run_add_tag(core::Context& ctx, const core::AddTagArgs& args);

// list-tags: the tags of the item stored under `item_url`, with their kinds.
Result<void> run_list_tags(core::Context& ctx, const core::ListTagsArgs& args);

// find-by-tag: at most 200 items of the last `days` days that carry the tag `name`, newest first.
Result<void> run_find_by_tag(core::Context& ctx, const core::FindByTagArgs& args);

// add-artifact: stores a rule text (from `file` or `content`, not blank) of `kind` under the item
// stored under `item_url`; an unknown item URL fails.
Result<void> run_add_artifact(core::Context& ctx, const core::AddArtifactArgs& args);

// list-artifacts: the artifacts of the item stored under `item_url`, with their sizes in bytes.
Result<void> run_list_artifacts(core::Context& ctx, const core::ListArtifactsArgs& args);

// export-artifacts: the artifacts of `kind` (of the last `days` days when `days` is 1 or more)
// as one JSON object per line in the file `out`.
Result<void> run_export_artifacts(core::Context& ctx, const core::ExportArtifactsArgs& args);

// retain: marks items older than 7 days as junk and deletes those older than 30 days.
Result<void> run_retain(core::Context& ctx, const core::RetainArgs& args);

// reset-db: removes every item and IOC with their child rows; tags, enrichment, the X tables and
// the settings stay. The item tables are made again, empty, with their indexes.
Result<void> run_reset_db(core::Context& ctx, const core::ResetDbArgs& args);

} // namespace cti::store
