/*
 * Runs one parsed subcommand by visiting the core::Commands variant with an overload set that
 * holds one lambda per alternative, each forwarding the shared context and that alternative's
 * arguments to the module that implements it. Rows whose body returns a count, a summary record or
 * nothing printable go through confirm, which writes the confirmation line only after the body
 * succeeds and passes a failure on untouched. The visit's result is the body's result.
 */
#include "main/dispatch.hpp"

#include <variant>

#include <fmt/format.h>

#include "MITRETech/commands.hpp"
#include "cvebackfill/commands.hpp"
#include "enrich/commands.hpp"
#include "ingest/commands.hpp"
#include "ioc/commands.hpp"
#include "offline_ingestion/commands.hpp"
#include "rules/commands.hpp"
#include "store/commands.hpp"
#include "summarizer/commands.hpp"
#include "taxii/commands.hpp"
#include "taxii_ingest/commands.hpp"
#include "twitter/commands.hpp"
#include "util/time.hpp"

namespace cti::main {

namespace {

// Inheriting from every lambda and pulling in all their call operators makes one object whose
// overload resolution picks the row by argument type; two rows taking the same type would be
// ambiguous and fail to compile.
template <class... Rows> struct Table : Rows... { using Rows::operator()...; };
// The deduction guide lets Table{...} take the lambdas' unnamed types from the braced list.
template <class... Rows> Table(Rows...) -> Table<Rows...>;

} // namespace

// One row per subcommand, in command-table order. A row hands its body the context and the
// subcommand's arguments.
Result<void> dispatch(core::Context& ctx, core::Commands command) {
  // std::visit needs a row for every alternative of core::Commands and the same return type from
  // each, so a missing row does not compile and every row must yield Result<void>; that is why
  // bodies returning other results are wrapped in confirm.
  return std::visit(
      Table{
          [&](const core::IngestArgs& args) { return ingest::run_ingest(ctx, args); },
          [&](const core::ListArgs& args) { return store::run_list(ctx, args); },
          [&](const core::RetainArgs& args) { return store::run_retain(ctx, args); },
          [&](const core::ExportArgs& args) { return store::run_export(ctx, args); },
          [&](const core::ExportIocsArgs& args) { return store::run_export_iocs(ctx, args); },
          [&](const core::StatsArgs& args) { return store::run_stats(ctx, args); },
          [&](const core::IngestTwitterArgs& args) { return twitter::run_ingest_twitter(ctx, args); },
          [&](const core::IngestTwitterUsersArgs& args) { return twitter::run_ingest_twitter_users(ctx, args); },
          [&](const core::AddTagArgs& args) {
            // The line is formatted inside a lambda, so nothing is built or printed unless tagging
            // succeeded.
            return confirm(store::run_add_tag(ctx, args), ctx.out,
                           [&] { return fmt::format("[+] Tagged item with {} ({})", args.name, args.kind); });
          },
          [&](const core::ListTagsArgs& args) { return store::run_list_tags(ctx, args); },
          [&](const core::FindByTagArgs& args) { return store::run_find_by_tag(ctx, args); },
          [&](const core::AddArtifactArgs& args) {
            // The name is quoted in the message, so empty or space-bearing names stay visible.
            return confirm(store::run_add_artifact(ctx, args), ctx.out,
                           [&] { return fmt::format("[+] Artifact added: kind={}, name='{}'", args.kind, args.name); });
          },
          [&](const core::ListArtifactsArgs& args) { return store::run_list_artifacts(ctx, args); },
          [&](const core::ExportArtifactsArgs& args) {
            // The line names the argument's kind and output target, not a count, because this
            // body's success carries no count to report.
            return confirm(store::run_export_artifacts(ctx, args), ctx.out,
                           [&] { return fmt::format("[+] Exported {} artifacts to {}", args.kind, args.out); });
          },
          [&](const core::AutoExportArgs& args) { return ingest::run_auto_export(ctx, args); },
          [&](const core::IngestSingleFeedArgs& a) { return ingest::run_ingest_single_feed(ctx, a); },
          [&](const core::IngestSingleArgs& a) { return ingest::run_ingest_single(ctx, a); },
          [&](const core::IocAddArgs& args) { return ioc::run_ioc_add(ctx, args); },
          [&](const core::IocImportArgs& args) { return ioc::run_ioc_import(ctx, args); },
          [&](const core::IngestYesterdayOnlyArgs& args) { return ingest::run_ingest_yesterday_only(ctx, args); },
          [&](const core::IngestOtherArgs& args) { return rules::run_ingest_other(ctx, args); },
          [&](const core::ExtractIocsFromRulesArgs& args) { return rules::run_extract_iocs_from_rules(ctx, args); },
          [&](const core::EnrichIocsArgs& args) { return enrich::run_enrich_iocs(ctx, args); },
          [&](const core::ExportStixArgs& args) { return ioc::run_export_stix(ctx, args); },
          [&](const core::ExportIocsCsvArgs& args) { return ioc::run_export_iocs_csv(ctx, args); },
          [&](const core::SummarizeBatchArgs& args) {
            // The body's success value is the count handed to this lambda, so 12 updated items
            // prints "[summaries] updated 12 items".
            return confirm(summarizer::run_summarize_batch(ctx, args), ctx.out,
                           [](std::uint64_t updated) { return fmt::format("[summaries] updated {} items", updated); });
          },
          [&](const core::SummarizeOneArgs& args) { return summarizer::run_summarize_one(ctx, args); },
          [&](const core::UpdateTechniquesArgs& args) {
            // Same pattern: the inserted count from the body is what the line reports.
            return confirm(mitretech::run_update_techniques(ctx, args), ctx.out,
                           [](std::uint64_t inserted) { return fmt::format("Inserted {} techniques", inserted); });
          },
          [&](const core::TaxiiServeArgs& args) { return taxii::run_taxii_serve(ctx, args); },
          // The import rows print the summary record their body returns, read with the
          // current UTC time taken just before the call.
          [&](const core::IngestStixArgs& args) {
            // The timestamp argument is evaluated before the body runs, and the summary formatter
            // receives the body's record directly as the line function.
            return confirm(offline_ingestion::run_ingest_stix(ctx, args, time::now_rfc3339()), ctx.out,
                           offline_ingestion::stix_summary_line);
          },
          [&](const core::BulkImportIocsArgs& args) {
            return confirm(offline_ingestion::run_bulk_import_iocs(ctx, args, time::now_rfc3339()), ctx.out,
                           offline_ingestion::ioc_summary_line);
          },
          [&](const core::TaxiiIngestArgs& args) { return taxii_ingest::run_taxii_ingest(ctx, args); },
          [&](const core::IngestPdfUrlArgs& a) { return ingest::run_ingest_pdf_url(ctx, a); },
          [&](const core::BackfillTagsArgs& args) { return cvebackfill::run_backfill_tags(ctx, args); },
          [&](const core::ResetDbArgs& args) {
            // run_reset_db yields Result<void>, so confirm's void branch calls this lambda without
            // arguments.
            return confirm(store::run_reset_db(ctx, args), ctx.out,
                           [] { return "[+] Database reset (all data removed)."; });
          },
      },
      command);
}

} // namespace cti::main
