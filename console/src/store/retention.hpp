#pragma once

#include "db/db.hpp"

namespace cti::store {

// Marks items older than 7 days as junk and deletes items older than 30 days (with every row
// that refers to them), in one transaction. An item's age is its published_at, else its
// first_seen_at; an item whose time cannot be read is left alone.
Result<void> apply_retention(db::Db& db);

} // namespace cti::store
