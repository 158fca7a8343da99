#pragma once

#include <optional>
#include <string>

#include "db/db.hpp"

namespace cti::gui {

// The text column `index` for display: ill-formed UTF-8 shown with U+FFFD in place of the bad
// bytes (the row itself is left as stored). Another storage class fails.
Result<std::string> utf8_text(const db::Stmt& stmt, int index);

// As utf8_text, with NULL read as none.
Result<std::optional<std::string>> opt_utf8_text(const db::Stmt& stmt, int index);

// Steps `stmt` to its end, mapping each row with `read`; the first failure fails the whole read.
template <class Read>
auto collect_rows(db::Stmt& stmt, Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read, db::Stmt&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read, db::Stmt&>::value_type> rows;
  while (true) {
    TRY_ASSIGN(const bool has_row, stmt.step());
    if (!has_row) {
      return rows;
    }
    TRY_ASSIGN(auto row, read(stmt));
    rows.push_back(std::move(row));
  }
}

} // namespace cti::gui
