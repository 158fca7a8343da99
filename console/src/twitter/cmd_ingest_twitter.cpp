/*
 * Runs one recent-search task for each hashtag and each account in the X settings file. Language
 * and result count come from the file when it sets them, else from the arguments. The bearer token
 * is settled from the argument, the file and the environment. Each entry becomes a "twitter:#tag"
 * or "twitter:@account" label, and run_feed_tasks calls twitter_search_recent once per label with
 * one shared TaskShared.
 */
#include <fmt/format.h>

#include "core/runtime.hpp"
#include "ingest/ingest_run.hpp"
#include "ingest/run_inputs.hpp"
#include "twitter/commands.hpp"
#include "twitter/tasks.hpp"
#include "twitter/twitter_file.hpp"

namespace cti::twitter {

namespace {

constexpr std::string_view k_posts_user_agent = "Corvane-TI/0.2 (TwitterIngest)";
constexpr std::string_view k_label_prefix = "twitter:";

// The query of a search label: "twitter:#tag" searches "#tag lang:<lang>", "twitter:@account"
// searches "from:account lang:<lang>".
std::string search_query(std::string_view label, std::string_view lang) {
  // Relies on every label starting with the prefix, which holds for the labels built below;
  // stripping "twitter:@alice" leaves "@alice".
  const std::string_view target = label.substr(k_label_prefix.size());
  if (target.starts_with('@')) {
    return fmt::format("from:{} lang:{}", target.substr(1), lang);
  }
  return fmt::format("{} lang:{}", target, lang);
}

} // namespace

Result<void> run_ingest_twitter(core::Context& ctx, const core::IngestTwitterArgs& args) {
  TRY_ASSIGN(const TwitterFile file, read_twitter_file(args.twitter));
  // A value set in the settings file wins over the command-line one.
  const std::string lang = file.lang.value_or(args.lang);
  const std::uint8_t max_results = file.max_results.value_or(args.max_results);
  TRY_ASSIGN(std::string bearer, settle_bearer(args.bearer, file, ctx.env.twitter_bearer));
  TRY_ASSIGN(const net::HttpClient client, ingest::build_ingest_client(args.timeout, k_posts_user_agent));

  std::vector<std::string> labels;
  for (const std::string& hashtag : file.hashtags) {
    labels.push_back(fmt::format("{}#{}", k_label_prefix, hashtag));
  }
  for (const std::string& account : file.accounts) {
    labels.push_back(fmt::format("{}@{}", k_label_prefix, account));
  }
  ingest::Lines lines(ctx.out, ctx.err);
  // The retry waits stay default-constructed for searches.
  const TaskShared shared{client, api_base(ctx.env.twitter_api_base), std::move(bearer), ctx.db_path, lines, {}};
  ingest::run_feed_tasks(*ctx.runtime, labels, args.concurrency, lines, [&](const std::string& label, core::Permit) {
    twitter_search_recent(shared, SearchJob{label, search_query(label, lang), max_results});
  });
  // Per-label failures are only printed on the lines, so the command still succeeds.
  return {};
}

} // namespace cti::twitter
