#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cti::table {

// Terminal columns that `line` (UTF-8) takes: East-Asian wide and fullwidth characters count
// two; control characters, combining marks and format characters count zero; every other
// character, and every byte of an ill-formed sequence, counts one.
std::size_t display_width(std::string_view line);

// Renders a box-drawn table: a border line around everything, "┆" between the cells of a row,
// "═" under the header and "╌" between data rows. Each column is as wide as its widest cell
// line (header included) plus one space of padding on each side; cells are left-aligned and
// never wrapped; a cell holding line feeds takes several lines of its row. A row shorter than
// the header is filled with empty cells. Every line ends with a line feed.
std::string render(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

} // namespace cti::table
