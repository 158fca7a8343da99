#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::ingest {

// ingest-single-feed: fetches the feed once and stores each entry's article text as an item.
Result<void> run_ingest_single_feed(core::Context& ctx, const core::IngestSingleFeedArgs& args);

// ingest-single: fetches one article page and stores it as an item with its metadata.
Result<void> run_ingest_single(core::Context& ctx, const core::IngestSingleArgs& args);

// ingest-pdf-url: downloads one PDF report and stores its text and indicators as an item.
Result<void> run_ingest_pdf_url(core::Context& ctx, const core::IngestPdfUrlArgs& args);

} // namespace cti::ingest
