/*
 * Finds an item's id by its exact item_url with one single-integer query, giving none when no row
 * matches.
 */
#include "store/item_lookup.hpp"

namespace cti::store {

namespace {

constexpr std::string_view k_item_id_by_url = R"sql(SELECT id FROM items WHERE item_url = ?1)sql";

} // namespace

Result<std::optional<std::int64_t>> find_item_id(db::Db& db, std::string_view url) {
  return db::query_single_int(db, k_item_id_by_url, url);
}

} // namespace cti::store
