/*
 * Runs the ingest command: builds the client with the given timeout, reads and de-duplicates the
 * feeds file, reports the de-duplication, then ingests the remaining URLs under the requested
 * concurrency.
 */
#include "config/feeds.hpp"
#include "ingest/commands.hpp"
#include "ingest/ingest_run.hpp"
#include "ingest/run_inputs.hpp"

namespace cti::ingest {

Result<void> run_ingest(core::Context& ctx, const core::IngestArgs& args) {
  TRY_ASSIGN(const net::HttpClient client, build_ingest_client(args.timeout));
  TRY_ASSIGN(config::Feeds feeds, config::read_feeds_file(args.feeds));
  const DedupedFeeds deduped = dedup_feeds(std::move(feeds.feeds));
  Lines lines(ctx.out, ctx.err);
  report_dedup(deduped, lines);
  const config::SourceMap sources = read_run_sources(args.sources);
  return ingest_all(ctx, deduped.urls, args.concurrency, client, sources);
}

} // namespace cti::ingest
