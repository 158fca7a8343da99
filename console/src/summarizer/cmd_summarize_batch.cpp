/*
 * Backfills summaries for at most 1000 items on the command connection, naming skipped rows on the
 * context's error stream.
 */
#include "summarizer/backfill.hpp"
#include "summarizer/commands.hpp"

namespace cti::summarizer {

namespace {

constexpr std::int64_t k_batch_size = 1000;

} // namespace

Result<std::uint64_t> run_summarize_batch(core::Context& ctx, const core::SummarizeBatchArgs&) {
  return backfill_summaries(*ctx.db, k_summary_limits, k_batch_size, ctx.err);
}

} // namespace cti::summarizer
