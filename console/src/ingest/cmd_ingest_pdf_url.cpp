/*
 * Downloads one PDF by URL, extracts its text, finds indicators in it and stores it as one item,
 * then prints the item's id and counts. The start time is taken before the download. The label and
 * site root come from url_source, given "PDF".
 */
#include "extractor/pdf_text.hpp"
#include "ingest/commands.hpp"
#include "ingest/lines.hpp"
#include "ingest/pdf_client.hpp"
#include "ingest/store_and_analyse.hpp"
#include "ingest/url_source.hpp"
#include "ioc/extract.hpp"
#include "net/url.hpp"
#include "text/terminal.hpp"

namespace cti::ingest {

namespace {

// The last path segment as written in the URL ("" after a final "/"), else "PDF Report".
std::string report_title(const Result<net::Url>& url) {
  // A path of "/reports/q3.pdf" gives "q3.pdf" and "/reports/" gives the empty string. An unparsed
  // URL or a path without a leading "/" gives "PDF Report".
  if (!url || !url->path.starts_with('/')) {
    return "PDF Report";
  }
  return url->path.substr(url->path.rfind('/') + 1);
}

} // namespace

Result<void> run_ingest_pdf_url(core::Context& ctx, const core::IngestPdfUrlArgs& args) {
  TRY_ASSIGN(const net::HttpClient client, make_pdf_client({.slow_time = ctx.waits.pdf_stall}));
  const time::TimePoint start = time::now();
  TRY_ASSIGN(const net::Response response, client.get(args.url));
  // A non-2xx status ends the command before any text extraction.
  TRY(response.error_for_status());
  TRY_ASSIGN(const std::string text, extractor::pdf_to_text(response.body).map_error(naming(args.url)));

  const Result<net::Url> url = net::parse_url(args.url);
  const UrlSource source = url_source(args.url, url, args.source, "PDF");
  // Found before the write, which holds the lock only for the rows.
  ItemIocs iocs{ioc::find_article_iocs(text), time::now_rfc3339()};
  Lines lines(ctx.out, ctx.err);
  // Rules come from the full text with prose lines kept. Observables are not stored, and the IOCs
  // found above are passed in.
  TRY_ASSIGN(const AnalysedItem item,
             store_and_analyse(*ctx.db, ctx.db_path,
                               SingleItem{source.label, source.site_root, args.url, report_title(url), std::nullopt,
                                          std::nullopt, start, text},
                               {.rule_text = text,
                                .rule_lines = rules::ProseLines::kept,
                                .observables = Observables::skip,
                                .iocs = std::move(iocs)},
                               lines));
  ctx.out << "[ingest:pdf] item_id=" << item.item_id << " extracted_rules=" << item.rules
          << " extracted_iocs=" << item.iocs << " url=" << text::terminal_safe(args.url) << '\n';
  return {};
}

} // namespace cti::ingest
