/*
 * Runs one timeline task for each user in the X settings file. Options the file sets win over the
 * arguments. Each task copies one settings template and fills in its user before calling
 * twitter_user_timelines. Unlike the search command, the given retry waits reach the tasks through
 * TaskShared.
 */
#include "core/runtime.hpp"
#include "ingest/ingest_run.hpp"
#include "ingest/run_inputs.hpp"
#include "twitter/commands.hpp"
#include "twitter/tasks.hpp"
#include "twitter/twitter_file.hpp"

namespace cti::twitter {

namespace {

constexpr std::string_view k_users_user_agent = "Corvane-TI/0.2 (TwitterUsers)";

} // namespace

Result<void> run_ingest_twitter_users(core::Context& ctx, const core::IngestTwitterUsersArgs& args,
                                      const RetryWaits& waits) {
  TRY_ASSIGN(const TwitterFile file, read_twitter_file(args.twitter));
  // The user stays empty here; each task fills in its own.
  const UserJob settings{
      .user = {},
      .max_results = file.max_results.value_or(args.max_results),
      .exclude_retweets = file.exclude_retweets.value_or(args.exclude_retweets),
      .exclude_replies = file.exclude_replies.value_or(args.exclude_replies),
  };
  TRY_ASSIGN(std::string bearer, settle_bearer(args.bearer, file, ctx.env.twitter_bearer));
  TRY_ASSIGN(const net::HttpClient client, ingest::build_ingest_client(args.timeout, k_users_user_agent));

  ingest::Lines lines(ctx.out, ctx.err);
  const TaskShared shared{client, api_base(ctx.env.twitter_api_base), std::move(bearer), ctx.db_path, lines, waits};
  ingest::run_feed_tasks(*ctx.runtime, file.users, args.concurrency, lines, [&](std::string user, core::Permit) {
    // Each task gets its own copy, so concurrent tasks never write to a shared job.
    UserJob job = settings;
    job.user = std::move(user);
    twitter_user_timelines(shared, job);
  });
  return {};
}

} // namespace cti::twitter
