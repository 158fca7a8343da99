#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::cvebackfill {

// backfill-tags: makes sure the tag tables exist, then adds the tags of the items of the last
// DAYS days (8 when DAYS is absent) on the command connection `*ctx.db` and reports the count.
Result<void> run_backfill_tags(core::Context& ctx, const core::BackfillTagsArgs& args);

} // namespace cti::cvebackfill
