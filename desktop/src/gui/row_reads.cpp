#include "gui/row_reads.hpp"

#include "text/utf8.hpp"

namespace cti::gui {

Result<std::string> utf8_text(const db::Stmt& stmt, int index) {
  TRY_ASSIGN(std::string text, stmt.get_text(index));
  // Another program may have stored any bytes: one bad row must not hide the others.
  if (!text::is_valid_utf8(text)) {
    return text::to_valid_utf8(text);
  }
  return text;
}

Result<std::optional<std::string>> opt_utf8_text(const db::Stmt& stmt, int index) {
  if (stmt.column_type(index) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  TRY_ASSIGN(std::string text, utf8_text(stmt, index));
  return std::optional<std::string>(std::move(text));
}

} // namespace cti::gui
