#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cti::pdf_reader {

// A line as the page draws it: the words on one baseline, left to right.
struct DrawnRow {
  double from_top = 0;      // its baseline's distance from the page's top edge
  double from_bottom = 0;   // and from its bottom edge
  double height = 0;        // of its first word
  std::string glyphs;       // the characters of its words, without blanks
  double code_glyph = 0;    // the glyph width of its words that belong to a block of code, else 0
  double code_left = 0;     // the left edge of the first of those words
  double code_right = 0;    // and the right edge of the last
  bool code_spread = false; // two of those words, one after the other, are two glyphs or more apart
  double even_glyph = 0;    // the width of every glyph of its words when all are as wide, else 0
};

// A page's rows where running lines may be, and the two of the body beside them: its first and its
// last (RunningLines::at_edge).
struct EdgeRows {
  std::vector<DrawnRow> rows;
  std::size_t count = 0; // of the page's rows
};

// The running headers and footers of a document: the lines that stand apart from the body at the
// top or the bottom of the pages, at the same place on half the pages or more, the same text but
// for a page number that follows the page's ordinal. Code that repeats is not among them.
class RunningLines {
public:
  // Header (or footer) rows a page may have.
  static constexpr std::size_t k_depth = 3;

  // Whether the row `index` of a page's `count` rows, from the top, is one add_page keeps: of the
  // first or the last k_depth + 2. The other rows need no glyphs.
  static bool at_edge(std::size_t index, std::size_t count);

  // Takes the rows of the document's next page, top to bottom.
  void add_page(const std::vector<DrawnRow>& rows);

  // Leaves the running lines out of `texts`, the pages' texts as poppler lays them out (one a
  // page added, in order), each with the blank lines that set it apart from the page's other
  // text. A page starts and ends as a page without them does.
  void leave_out(std::vector<std::string>& texts) const;

private:
  std::vector<EdgeRows> pages_;
  std::vector<double> gaps_; // between the baselines of two rows one under the other
};

} // namespace cti::pdf_reader
