#include "db/schema.hpp"
#include "extractor/article_body.hpp"
#include "extractor/article_meta.hpp"
#include "extractor/unit42.hpp"
#include "ingest/commands.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/url_source.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "store/item_store.hpp"

namespace cti::ingest {

namespace {

constexpr std::string_view k_item_id_by_url = R"sql(SELECT id FROM items WHERE item_url = ?1)sql";

} // namespace

Result<void> run_ingest_single(core::Context& ctx, const core::IngestSingleArgs& args) {
  const time::TimePoint start = time::now();
  if (ctx.http == nullptr) {
    return fail("no HTTP client");
  }
  const net::HttpClient& client = *ctx.http;
  TRY_ASSIGN(const net::Response response,
             client.get(args.url, {{"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1"}}));
  TRY(response.error_for_status());
  const std::string page = response.text();

  const extractor::ArticleMeta meta = extractor::extract_article_meta(page);
  std::string text = extractor::extract_article_body(page);

  TRY_ASSIGN(db::Db db, db::Db::open(ctx.db_path));
  TRY(db::init_schema(db));

  const Result<net::Url> url = net::parse_url(args.url);
  const UrlSource source = url_source(args.url, url, args.source, "Manual");
  if (url && extractor::is_unit42_vendor_domain(*url)) {
    text = extractor::extract_unit42(std::move(text), client, *url, page);
  }

  TRY(store::upsert_single_item(db, source.label, source.site_root, args.url, meta.title, meta.author,
                                meta.published_at, start, text));
  TRY_ASSIGN(const auto item_id, db::query_single_int(db, k_item_id_by_url, args.url));
  if (!item_id) {
    return fail(std::string(db::k_no_rows));
  }
  TRY_ASSIGN(const std::size_t rules, analyse_item(db, *item_id, text));
  if (rules > 0) {
    ctx.out << "[ingest:url] extracted " << rules << " detection artifacts for item_id=" << *item_id << '\n';
  }
  ctx.out << "[ingest:url] source='" << source.label << "' url=" << args.url << " title='"
          << meta.title.value_or("<none>") << "'\n";
  return {};
}

} // namespace cti::ingest
