/*
 * Stores and reads application settings as key and value rows of app_settings; saving inserts a
 * new key or overwrites the value of an existing one.
 */
#include "gui/settings.hpp"

namespace cti::gui {

namespace {

constexpr std::string_view k_upsert_setting = R"sql(
INSERT INTO app_settings (key, value) VALUES (?1, ?2)
ON CONFLICT(key) DO UPDATE SET value = excluded.value
)sql";

constexpr std::string_view k_read_setting = R"sql(SELECT value FROM app_settings WHERE key = ?1)sql";

} // namespace

Result<int> save_setting(db::Db& db, std::string_view key, std::string_view value) {
  TRY_ASSIGN(auto stmt, db.prepare(k_upsert_setting));
  TRY(stmt.bind_all(key, value));
  TRY_ASSIGN(const bool has_row, stmt.step());
  // The upsert yields no rows, so a row means the statement did something other than expected, and
  // the save fails.
  if (has_row) {
    return fail("the settings statement returned rows");
  }
  return db.changes();
}

const ThemePalette& stored_theme(db::Db& db) {
  auto name = db.query_row(
      k_read_setting, [](db::Stmt& row) { return row.get_text(0); }, k_theme_key);
  // When the read fails, legacy_dark is returned; a stored name is handed to theme_by_name.
  return name ? theme_by_name(*name) : legacy_dark();
}

} // namespace cti::gui
