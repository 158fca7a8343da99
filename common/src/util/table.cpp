/*
 * Renders rows of strings as a box-drawn text table for a terminal. render splits every cell at
 * line feeds into views of the caller's strings and widens the column count to the longest row. It
 * measures each column's widest line with display_width, then writes into one string a top rule,
 * the header row, a double rule, the data rows with dashed rules between them, and a bottom rule.
 * Lines are padded by display width, not by bytes, so wide characters line up. The views built
 * here must not outlive header and rows.
 */
#include "util/table.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace cti::table {

namespace {

std::size_t char_width(UChar32 c) {
  if (c < 0) {
    return 1; // a byte of an ill-formed sequence shows as one replacement character
  }
  // These categories are checked before the East Asian width, so they count zero whatever their
  // width property says.
  switch (u_charType(c)) {
  case U_CONTROL_CHAR:
  case U_NON_SPACING_MARK:
  case U_ENCLOSING_MARK:
  case U_FORMAT_CHAR:
    return 0;
  default:
    break;
  }
  // Only wide and fullwidth count two; every other width class, ambiguous and narrow included,
  // counts one.
  const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return (width == U_EA_WIDE || width == U_EA_FULLWIDTH) ? 2 : 1;
}

using Lines = std::vector<std::string_view>;

struct Border {
  std::string_view left;
  std::string_view fill;
  std::string_view join;
  std::string_view right;
};

constexpr Border k_top{"┌", "─", "┬", "┐"};
constexpr Border k_header_rule{"╞", "═", "╪", "╡"};
constexpr Border k_row_rule{"├", "╌", "┼", "┤"};
constexpr Border k_bottom{"└", "─", "┴", "┘"};

void draw_rule(std::string& out, const Border& border, const std::vector<std::size_t>& widths) {
  out += border.left;
  for (std::size_t col = 0; col < widths.size(); ++col) {
    if (col > 0) {
      out += border.join;
    }
    // The two extra fill characters cover the space draw_row puts on each side of the text; widths
    // {3, 5} with k_top give "┌─────┬───────┐".
    for (std::size_t i = 0; i < widths[col] + 2; ++i) {
      out += border.fill;
    }
  }
  out += border.right;
  out += '\n';
}

// The lines of one cell, split at every line feed; an empty cell is one empty line.
Lines cell_lines(std::string_view cell) {
  Lines lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = cell.find('\n', start);
    // When there is no further line feed, substr with npos takes the rest, so "a\n" gives the two
    // lines "a" and "".
    lines.emplace_back(cell.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return lines;
    }
    start = end + 1;
  }
}

// One table row: each cell split into its lines; missing cells are empty.
std::vector<Lines> split_row(const std::vector<std::string>& cells, std::size_t columns) {
  std::vector<Lines> row(columns);
  for (std::size_t col = 0; col < columns; ++col) {
    row[col] = col < cells.size() ? cell_lines(cells[col]) : Lines{""};
  }
  return row;
}

void draw_row(std::string& out, const std::vector<Lines>& row, const std::vector<std::size_t>& widths) {
  // A row is as tall as its tallest cell; shorter cells get empty lines below their text.
  std::size_t height = 1;
  for (const auto& lines : row) {
    height = std::max(height, lines.size());
  }
  for (std::size_t line = 0; line < height; ++line) {
    out += "│";
    for (std::size_t col = 0; col < row.size(); ++col) {
      if (col > 0) {
        out += "┆";
      }
      const std::string_view text = line < row[col].size() ? row[col][line] : std::string_view();
      out += ' ';
      out += text;
      // This cannot underflow because widths holds, for each column, the maximum display width
      // over these same lines; the +1 is the right padding, so text "日本" (4 columns) in a width-5
      // column gets two spaces.
      out.append(widths[col] - display_width(text) + 1, ' ');
    }
    out += "│\n";
  }
}

} // namespace

std::size_t display_width(std::string_view line) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT reads one code point at i and moves i past it; for an ill-formed sequence it sets c
    // negative, which char_width counts as one column.
    U8_NEXT(bytes, i, length, c);
    width += char_width(c);
  }
  return width;
}

std::string render(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  // A row longer than the header adds columns whose header cells are empty.
  std::size_t columns = header.size();
  for (const auto& cells : rows) {
    columns = std::max(columns, cells.size());
  }
  std::vector<std::vector<Lines>> table;
  table.reserve(rows.size() + 1);
  table.push_back(split_row(header, columns));
  for (const auto& cells : rows) {
    table.push_back(split_row(cells, columns));
  }

  // Widths are display columns, not bytes: "café" is 5 bytes but 4 columns.
  std::vector<std::size_t> widths(columns, 0);
  for (const auto& row : table) {
    for (std::size_t col = 0; col < columns; ++col) {
      for (const auto line : row[col]) {
        widths[col] = std::max(widths[col], display_width(line));
      }
    }
  }

  std::string out;
  draw_rule(out, k_top, widths);
  draw_row(out, table.front(), widths);
  draw_rule(out, k_header_rule, widths);
  // Row 0 is the header, so the r > 1 test puts a dashed rule only between data rows; with no rows
  // the header rule is followed directly by the bottom rule.
  for (std::size_t r = 1; r < table.size(); ++r) {
    if (r > 1) {
      draw_rule(out, k_row_rule, widths);
    }
    draw_row(out, table[r], widths);
  }
  draw_rule(out, k_bottom, widths);
  return out;
}

} // namespace cti::table
