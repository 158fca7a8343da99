#include <fmt/format.h>

#include "config/feeds.hpp"
#include "db/db.hpp"
#include "ingest/commands.hpp"
#include "ingest/ingest_run.hpp"
#include "ingest/run_inputs.hpp"
#include "store/recent_exports.hpp"
#include "store/retention.hpp"
#include "text/terminal.hpp"
#include "text/unicode.hpp"

namespace cti::ingest {

namespace {

// The same for the items file, the IOC file and the webhook document.
constexpr std::uint64_t k_export_limit = 100000;

// `out_dir` unchanged, then "/<name>_<days>d.csv".
std::string export_path(const std::string& out_dir, std::string_view name, std::int64_t days) {
  return fmt::format("{}/{}_{}d.csv", out_dir, name, days);
}

// Each "name: value" text as a header, split at its first ":" and trimmed; a text without ":"
// adds none. The client refuses a name that is not a token and a value with a line break.
net::Headers webhook_headers(const std::vector<std::string>& texts) {
  net::Headers headers;
  for (const std::string& text : texts) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const std::string_view whole(text);
    headers.emplace_back(std::string(text::trim(whole.substr(0, colon))),
                         std::string(text::trim(whole.substr(colon + 1))));
  }
  return headers;
}

// Compact, keys in ascending order; a stored text that is not UTF-8 cannot end the command here.
std::string compact_json(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The feed tasks' client, except that a redirect answers the push (the document goes to the
// address given and nowhere else) and a reply is small.
Result<net::HttpClient> webhook_client(const net::HttpClient& ingest_client) {
  net::ClientSettings settings = ingest_client.settings();
  settings.follow_redirects = false;
  settings.max_body_bytes = net::k_reply_body_limit;
  return net::HttpClient::create(std::move(settings));
}

Result<void> push_webhook(const net::HttpClient& client, const std::string& url,
                          const std::vector<std::string>& header_texts, const nlohmann::json& document,
                          std::ostream& out) {
  net::Headers headers{{"Content-Type", "application/json"}};
  for (auto& header : webhook_headers(header_texts)) {
    headers.push_back(std::move(header));
  }
  TRY_ASSIGN(net::PendingResponse pending,
             client.open(net::Request{"POST", url, std::move(headers), compact_json(document)}));
  // A receiver that took the document has answered; what it says besides does not matter.
  if (pending.head().is_success()) {
    out << "[+] Webhook push ok -> " << text::terminal_safe(url) << '\n';
    return {};
  }
  const long status = pending.head().status;
  const auto reply = std::move(pending).read_body();
  return fail(fmt::format("webhook POST failed: {} {}", net::status_text(status), reply ? reply->text() : ""));
}

} // namespace

Result<void> run_auto_export(core::Context& ctx, const core::AutoExportArgs& args) {
  TRY_ASSIGN(const net::HttpClient client, build_ingest_client(args.timeout));
  TRY_ASSIGN(const config::Feeds feeds, config::read_feeds_file(args.feeds));
  const config::SourceMap sources = read_run_sources(args.sources);
  TRY(ingest_all(ctx, feeds.feeds, args.concurrency, client, sources));

  TRY(store::apply_retention(*ctx.db));
  const std::string items_path = export_path(args.out_dir, "articles", args.days);
  const std::string iocs_path = export_path(args.out_dir, "iocs", args.days);
  TRY(store::export_recent_items_csv(*ctx.db, items_path, k_export_limit, args.include_junk, args.days));
  TRY(store::export_recent_iocs_csv(*ctx.db, iocs_path, k_export_limit, args.include_junk, args.days));
  ctx.out << "[+] Wrote " << items_path << '\n' << "[+] Wrote " << iocs_path << '\n';
  if (!args.webhook_url) {
    return {};
  }
  TRY_ASSIGN(const nlohmann::json document,
             store::recent_iocs_json(*ctx.db, args.include_junk, args.days, k_export_limit));
  TRY_ASSIGN(const net::HttpClient webhook, webhook_client(client));
  return push_webhook(webhook, *args.webhook_url, args.webhook_header, document, ctx.out);
}

} // namespace cti::ingest
