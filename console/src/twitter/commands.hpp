#pragma once

#include "core/commands.hpp"
#include "core/context.hpp"
#include "twitter/x_api.hpp"
#include "util/error.hpp"

// The X commands. Both read their settings file, settle the bearer token, then run one task per
// label on the runtime, at most `--concurrency` at once, writing to the run's database
// `ctx.db_path`; only a settings, token or client failure fails them.
namespace cti::twitter {

// ingest-twitter: one recent search per hashtag and account of the settings file.
Result<void> run_ingest_twitter(core::Context& ctx, const core::IngestTwitterArgs& args);

// ingest-twitter-users: each user's timeline since the user's checkpoint.
Result<void> run_ingest_twitter_users(core::Context& ctx, const core::IngestTwitterUsersArgs& args,
                                      const RetryWaits& waits = {});

} // namespace cti::twitter
