#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::actors {

// The threat-actor names looked for in item texts, in search order; each is also its tag name.
std::span<const std::string_view> actor_names();

// The id of the tag `name` of kind 'actor', read with `lookup` (the statement
// "SELECT id FROM tags WHERE name = ?1 AND kind = 'actor'"); none when there is no such tag.
Result<std::optional<std::int64_t>> actor_tag_id(db::Stmt& lookup, std::string_view name);

// The actor names that `text` holds as whole words (any letter case), in search order.
std::vector<std::string_view> actors_in_text(std::string_view text);

// Links the stored item `item_id` to an 'actor' tag for each of `names`, creating the tag when
// needed. A name already used by a tag of another kind is passed over. Gives the number of new
// links; a database error ends the call, keeping the links made before it.
Result<std::size_t> link_actor_tags(db::Db& db, std::int64_t item_id, std::span<const std::string_view> names);

// link_actor_tags with the actor names of `text`.
Result<std::size_t> tag_actors_in_item(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::actors
