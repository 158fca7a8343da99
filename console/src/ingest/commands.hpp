#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::ingest {

// ingest-single-feed: fetches the feed once and stores each entry's article text as an item.
Result<void> run_ingest_single_feed(core::Context& ctx, const core::IngestSingleFeedArgs& args);

} // namespace cti::ingest
