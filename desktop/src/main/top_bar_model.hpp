#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace cti::main {

// The row of each of the top bar's pieces, `widths` wide, laid left to right with `spacing`
// between neighbours: a piece that does not fit in what its row has left starts the next row,
// and the first piece of a row stays on it whatever its width. The first row has `first_room`
// (what the menu controls at its right end leave), every further row `room`.
std::vector<std::size_t> top_bar_rows(std::span<const float> widths, float spacing, float first_room, float room);

} // namespace cti::main
