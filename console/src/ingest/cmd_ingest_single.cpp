/*
 * Fetches one article page, checks it against the HTML budget and extracts its metadata and body.
 * It then stores it as an item, with rules analysed from the body's rule text and observables
 * stored. The body comes from sites::single_page_texts, given a fetcher built from the same
 * client. The rule count is printed only when non-zero, and a closing line shows source, URL and
 * title.
 */
#include <fmt/format.h>

#include "extractor/article_meta.hpp"
#include "extractor/html_budget.hpp"
#include "extractor/page_text.hpp"
#include "extractor/unit42.hpp"
#include "ingest/commands.hpp"
#include "ingest/lines.hpp"
#include "ingest/store_and_analyse.hpp"
#include "ingest/url_source.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "sites/article_text.hpp"
#include "text/terminal.hpp"

namespace cti::ingest {

Result<void> run_ingest_single(core::Context& ctx, const core::IngestSingleArgs& args) {
  const time::TimePoint start = time::now();
  const net::HttpClient& client = *ctx.http;
  TRY_ASSIGN(const net::Response response,
             client.get(args.url, {{"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1"}}));
  TRY(response.error_for_status());
  const std::string page = extractor::page_text(response);
  // A page over budget ends the command before any extraction.
  TRY(extractor::check_html_budget(page));

  const extractor::ArticleMeta meta = extractor::extract_article_meta(page);
  extractor::ArticleBody body = sites::single_page_texts(page, args.url, extractor::fetcher_of(client));

  const Result<net::Url> url = net::parse_url(args.url);
  const UrlSource source = url_source(args.url, url, args.source, "Manual");

  Lines lines(ctx.out, ctx.err);
  // The page's text is the bulk of its item: moved there, not copied.
  TRY_ASSIGN(const AnalysedItem item,
             store_and_analyse(*ctx.db, ctx.db_path,
                               SingleItem{source.label, source.site_root, args.url, meta.title, meta.author,
                                          meta.published_at, start, std::move(body.text)},
                               {.rule_text = body.rule_text, .observables = Observables::store, .iocs = std::nullopt},
                               lines));
  if (item.rules > 0) {
    ctx.out << "[ingest:url] extracted " << item.rules << " detection artifacts for item_id=" << item.item_id << '\n';
  }
  ctx.out << text::terminal_safe(fmt::format("[ingest:url] source='{}' url={} title='{}'\n", source.label, args.url,
                                             meta.title.value_or("<none>")));
  return {};
}

} // namespace cti::ingest
