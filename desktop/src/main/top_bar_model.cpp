/*
 * Assigns rows to the top bar's pieces by filling each row left to right until the next piece no
 * longer fits.
 */
#include "main/top_bar_model.hpp"

namespace cti::main {

std::vector<std::size_t> top_bar_rows(std::span<const float> widths, float spacing, float first_room, float room) {
  std::vector<std::size_t> rows;
  rows.reserve(widths.size());
  std::size_t row = 0;
  float used = 0;
  for (const float width : widths) {
    const float needed = used > 0 ? used + spacing + width : width;
    // Testing used > 0 keeps each row's first piece on it: widths 200 then 10, in rows of 100,
    // give rows 0 and 1.
    if (used > 0 && needed > (row == 0 ? first_room : room)) {
      ++row;
      used = width;
    } else {
      used = needed;
    }
    rows.push_back(row);
  }
  return rows;
}

} // namespace cti::main
