/*
 * Implements add-tag. It finds the item by URL, looks up the tag by name or creates it, and then
 * links the two.
 */
#include <fmt/format.h>

#include "store/commands.hpp"
#include "store/item_lookup.hpp"

namespace cti::store {

namespace {

constexpr std::string_view k_tag_id_by_name = R"sql(SELECT id FROM tags WHERE name=?1)sql";
constexpr std::string_view k_insert_tag = R"sql(INSERT INTO tags(name, kind) VALUES (?1,?2))sql";
// OR IGNORE makes linking an already linked tag a no-op.
constexpr std::string_view k_link_tag = R"sql(INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES (?1,?2))sql";

} // namespace

Result<void> run_add_tag(core::Context& ctx, const core::AddTagArgs& args) {
  db::Db& db = *ctx.db;
  TRY_ASSIGN(const auto item_id, find_item_id(db, args.item_url));
  if (!item_id) {
    return fail(fmt::format("{}: no item with item_url={}", db::k_no_rows, args.item_url));
  }

  // An existing tag keeps its stored kind; a lookup that finds nothing creates the tag.
  auto tag_id = db.query_row(
      k_tag_id_by_name, [](db::Stmt& stmt) { return stmt.get_int(0); }, args.name);
  if (!tag_id) {
    TRY(db.execute(k_insert_tag, args.name, args.kind));
    // The id is read right after the insert on the same connection, so it is the new tag's id.
    tag_id = db.last_insert_rowid();
  }

  TRY(db.execute(k_link_tag, *item_id, *tag_id));
  return {};
}

} // namespace cti::store
