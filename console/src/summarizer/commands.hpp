#pragma once

#include <cstdint>

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::summarizer {

// summarize-batch: summaries for up to 1000 items that lack one, on the command connection;
// returns how many were written.
Result<std::uint64_t> run_summarize_batch(core::Context& ctx, const core::SummarizeBatchArgs& args);

// summarize-one: the summary of one item, its text first cleaned by its site's rules, on the
// command connection; prints "[summaries] item ID summarized.".
Result<void> run_summarize_one(core::Context& ctx, const core::SummarizeOneArgs& args);

} // namespace cti::summarizer
