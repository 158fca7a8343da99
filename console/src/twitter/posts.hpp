#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "ingest/lines.hpp"
#include "util/error.hpp"

// Posts of X API answers stored as items, and the per-user checkpoint.
namespace cti::twitter {

// The member `name` of `value` when `value` is an object that has it, else null.
const nlohmann::json* json_member(const nlohmann::json* value, const char* name);

// The first line of a post: `text` up to its first line feed, without a carriage return just
// before it; the whole text when it has no line feed.
std::string post_title(std::string_view text);

// Stores each post of `data` (the answer's `data` array) that has an id and a text and is not
// stored yet, as an item of source `label` with the IOCs of its whole text, one transaction per
// post; `first_seen` gives each post's first-seen time. A post that cannot be stored is
// skipped; a failed commit is reported on `lines`. Returns how many posts this call stored. A
// write that the disk or the file refused (Fault::storage) ends the call with its error.
Result<std::size_t> store_posts(db::Db& db, std::string_view label, const nlohmann::json& data,
                                const std::function<std::string()>& first_seen, ingest::Lines& lines);

// Sets the checkpoint of `label` to `since_id`.
Result<void> write_checkpoint(db::Db& db, std::string_view label, std::string_view since_id);

} // namespace cti::twitter
