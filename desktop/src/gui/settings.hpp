#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/theme.hpp"

namespace cti::gui {

inline constexpr std::string_view k_theme_key = "theme";

// Stores `value` under `key` in app_settings, replacing an earlier value, as one statement that
// commits by itself; returns the number of changed rows.
Result<int> save_setting(db::Db& db, std::string_view key, std::string_view value);

// The palette named by the stored "theme" row; "Legacy Dark" when there is no row, the value is
// not text, the name is not one of the seven, or the read fails. Writes nothing.
const ThemePalette& stored_theme(db::Db& db);

} // namespace cti::gui
