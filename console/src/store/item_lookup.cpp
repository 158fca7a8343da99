#include "store/item_lookup.hpp"

namespace cti::store {

namespace {

constexpr std::string_view k_item_id_by_url = R"sql(SELECT id FROM items WHERE item_url=?1)sql";

} // namespace

Result<std::int64_t> require_item_id(db::Db& db, std::string_view url) {
  return db.query_row(k_item_id_by_url, [](db::Stmt& stmt) { return stmt.get_int(0); }, url);
}

} // namespace cti::store
