#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

// What the X sources keep between runs: the newest post id read per source label and the user
// ids of the account names already looked up.
namespace cti::store {

// The since_id stored for the X source `label`; none when there is no row or it is NULL.
Result<std::optional<std::string>> get_twitter_checkpoint(db::Db& db, std::string_view label);

// Remembers the X user id of `username`, replacing an earlier one.
Result<void> cache_twitter_user(db::Db& db, std::string_view username, std::string_view user_id);

// The cached X user id of `username`, or none.
Result<std::optional<std::string>> lookup_twitter_user_id(db::Db& db, std::string_view username);

} // namespace cti::store
