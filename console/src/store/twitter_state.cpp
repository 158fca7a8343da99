/*
 * Reads and writes the X state tables with one parameterised statement each; reads return one
 * optional text, and a user id is stored by upsert.
 */
#include "store/twitter_state.hpp"

namespace cti::store {

namespace {

// Filtering out NULL makes a stored NULL since_id read as no checkpoint, the same as a missing
// row.
constexpr std::string_view k_get_checkpoint =
    R"sql(SELECT since_id FROM twitter_checkpoints WHERE label=?1 AND since_id IS NOT NULL)sql";
// The upsert on username replaces the stored user id instead of failing on the conflict.
constexpr std::string_view k_cache_user = R"sql(INSERT INTO twitter_users(username, user_id) VALUES (?1,?2)
ON CONFLICT(username) DO UPDATE SET user_id=excluded.user_id)sql";
constexpr std::string_view k_lookup_user = R"sql(SELECT user_id FROM twitter_users WHERE username=?1)sql";

} // namespace

Result<std::optional<std::string>> get_twitter_checkpoint(db::Db& db, std::string_view label) {
  return db::query_single_text(db, k_get_checkpoint, label);
}

Result<void> cache_twitter_user(db::Db& db, std::string_view username, std::string_view user_id) {
  TRY_ASSIGN(auto stmt, db.prepare_cached(k_cache_user));
  TRY(stmt->bind_all(username, user_id));
  TRY(stmt->execute());
  return {};
}

Result<std::optional<std::string>> lookup_twitter_user_id(db::Db& db, std::string_view username) {
  return db::query_single_text(db, k_lookup_user, username);
}

} // namespace cti::store
