#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::ingest {

// ingest: every feed of its own feeds file, de-duplicated twice, under `--concurrency` tasks.
Result<void> run_ingest(core::Context& ctx, const core::IngestArgs& args);

// ingest-yesterday-only: the start-up feeds, keeping the entries of the 48 hours before today.
Result<void> run_ingest_yesterday_only(core::Context& ctx, const core::IngestYesterdayOnlyArgs& args);

// auto-export: ingest, retention, the two recent CSV files and the optional webhook push.
Result<void> run_auto_export(core::Context& ctx, const core::AutoExportArgs& args);

// ingest-single-feed: fetches the feed once and stores each entry's article text as an item.
Result<void> run_ingest_single_feed(core::Context& ctx, const core::IngestSingleFeedArgs& args);

// ingest-single: fetches one article page and stores it as an item with its metadata.
Result<void> run_ingest_single(core::Context& ctx, const core::IngestSingleArgs& args);

// ingest-pdf-url: downloads one PDF report and stores its text and indicators as an item.
Result<void> run_ingest_pdf_url(core::Context& ctx, const core::IngestPdfUrlArgs& args);

} // namespace cti::ingest
