/*
 * Fetches one feed and stores each entry's article as an item, labelled with the feed's title or
 * else its URL. A missing link, a link with "|", an empty page, a page over the HTML budget or a
 * blank body each skips the entry with a reported line. A failed write transaction, a write with
 * no item id or a failed rule count ends the command. A failed row is only reported, and the loop
 * goes on.
 */
#include <fmt/format.h>

#include "extractor/article_body.hpp"
#include "extractor/html_budget.hpp"
#include "extractor/page_text.hpp"
#include "feeds/entry_link.hpp"
#include "feeds/feed_fetch.hpp"
#include "ingest/commands.hpp"
#include "ingest/feed_entry.hpp"
#include "ingest/item_writer.hpp"
#include "ingest/lines.hpp"
#include "net/http_client.hpp"
#include "text/unicode.hpp"

namespace cti::ingest {

namespace {

// The feed, decoded and parsed as every feed command reads one.
Result<feeds::ParsedFeed> fetch_feed(const net::HttpClient& client, const std::string& url) {
  TRY_ASSIGN(const net::Response response, client.get(url));
  TRY(response.error_for_status());
  return feeds::parse_feed_response(response).map_error(context("parse failed: " + url));
}

// The entry's page as text; empty after a failure, which is reported on `lines`.
std::string fetch_page(const net::HttpClient& client, const std::string& link, Lines& lines) {
  // Each failure is reported here and then again by the caller as "empty html", since the empty
  // result skips the entry.
  auto pending = client.open_get(link);
  if (!pending) {
    lines.err(fmt::format("[!] fetch failed: {} -> {}", link, pending.error().message));
    return {};
  }
  if (auto status = pending->head().error_for_status(); !status) {
    lines.err(fmt::format("[!] bad status: {} -> {}", link, status.error().message));
    return {};
  }
  auto response = std::move(*pending).read_body();
  if (!response) {
    lines.err(fmt::format("[!] read body failed: {} -> {}", link, response.error().message));
    return {};
  }
  return extractor::page_text(*response);
}

} // namespace

Result<void> run_ingest_single_feed(core::Context& ctx, const core::IngestSingleFeedArgs& args) {
  const time::TimePoint start = time::now();
  const net::HttpClient& client = *ctx.http;
  TRY_ASSIGN(const feeds::ParsedFeed feed, fetch_feed(client, args.url));
  db::Db& db = *ctx.db;

  const std::string label = feed.title ? *feed.title : args.url;
  const config::SourceMap no_sources; // this command stores every item with the defaults
  const net::ParsedUrl feed_url(args.url);
  const FeedSource source{label, feed_url, no_sources, start};
  Lines lines(ctx.out, ctx.err);
  // Entries are handled in feed order, one request at a time, and all share the feed URL and start
  // time through `source`.
  for (const feeds::FeedEntry& entry : feed.entries) {
    const auto given = feeds::entry_link(entry);
    if (!given) {
      lines.err(fmt::format("[!] entry without link in {}", args.url));
      continue;
    }
    if (given->find('|') != std::string::npos) {
      lines.err(fmt::format("[!] bad url candidate (has '|'): {}  feed={}", *given, args.url));
      continue;
    }
    const net::ParsedUrl link(*given);
    const std::string page = fetch_page(client, link.text, lines);
    // An empty page is skipped whether the fetch failed or the server sent an empty body.
    if (page.empty()) {
      lines.err(fmt::format("[!] empty html, skipping: {}", link.text));
      continue;
    }
    if (auto within = extractor::check_html_budget(page); !within) {
      lines.err(fmt::format("[!] page not read, skipping: {} -> {}", link.text, within.error().message));
      continue;
    }
    const extractor::ArticleBody body = extractor::extract_article_body_and_code(page);
    if (text::is_blank(body.text)) {
      lines.err(fmt::format("[!] no extractable content, skipping: {}", link.text));
      continue;
    }
    // An item stored by an earlier run is still analysed when this one's row fails; a failed
    // transaction (a full disk among its causes) ends the command, as no later item could be stored.
    EntryWrite write = entry_write(db, source, entry, link, body, EntryTags::none);
    TRY_ASSIGN(const WrittenItem written, write_item(db, std::move(write.item), std::move(write.analysis), lines));
    if (written.row_failure) {
      lines.err(fmt::format("[!] upsert failed: {}", written.row_failure->message));
    }
    // Checked after the row failure is reported, so both messages appear when both are set.
    if (written.write_failure) {
      return tl::unexpected(*written.write_failure);
    }
    if (!written.item_id) {
      return fail(std::string(db::k_no_rows));
    }
    // A failed rule analysis ends the command, not only this entry; zero rules prints nothing.
    TRY_ASSIGN(const std::size_t rules, written.rules);
    if (rules > 0) {
      lines.out(fmt::format("[ingest:url] extracted {} detection artifacts for item_id={}", rules, *written.item_id));
    }
  }
  // Printed only when every entry was handled without an error ending the command.
  lines.out(fmt::format("[+] Ingested: {}", label));
  return {};
}

} // namespace cti::ingest
