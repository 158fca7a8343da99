#include "pdf_reader.h"

#include "running_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void ignore_poppler_message(const std::string&, void*) {}

std::string utf8_of(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.data(), bytes.size());
}

// A word's place on the page.
struct Word {
  const poppler::text_box* box;
  double left;
  double baseline;
  double height;
  std::string text;
};

// The width of a glyph of the word, in a monospaced font.
double glyph_of(const Word& word) {
  return word.box->bbox().width() / static_cast<double>(std::max<std::size_t>(1, word.box->text().size()));
}

double baseline_of(const poppler::text_box& box) {
  const poppler::rectf area = box.bbox();
  return area.y() + area.height();
}

Word word_of(const poppler::text_box& box) {
  const poppler::rectf area = box.bbox();
  return {&box, area.x(), area.y() + area.height(), area.height(), utf8_of(box.text())};
}

// The width of each glyph of the word when all are as wide (to a hundredth), else 0. A word's font
// is known by its glyphs' widths: poppler names it only after looking it up on the system.
double even_glyph_width(const poppler::text_box& box) {
  const std::size_t glyphs = box.text().size();
  const double width = glyphs == 0 ? 0 : box.char_bbox(0).width();
  for (std::size_t i = 1; i < glyphs && width > 0; ++i) {
    if (std::abs(box.char_bbox(i).width() - width) > width / 100) {
      return 0;
    }
  }
  return width;
}

// Whether a gap of `gap` between two words is the blank of a monospaced font of glyphs `glyph`
// wide, or several: a whole number of glyphs. A proportional font's blank is narrower than most of
// its glyphs (half a digit in Helvetica and in Times), so its words are not a whole number of
// glyphs apart even where each holds glyphs of one width ("bad hog" in Helvetica, "2024 2048").
bool is_monospaced_blank(double gap, double glyph) {
  const double glyphs = gap / glyph;
  return glyphs > 0.5 && std::abs(glyphs - std::round(glyphs)) <= 0.05;
}

// The rows the page draws, top to bottom: the indexes of its words that lie flat, by baseline.
std::vector<std::vector<std::size_t>> rows_of(const std::vector<poppler::text_box>& boxes) {
  struct Flat {
    std::size_t box;
    double baseline;
    double height;
  };
  std::vector<Flat> flat;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const poppler::rectf area = boxes[i].bbox();
    if (boxes[i].rotation() == 0 && area.height() > 0) {
      flat.push_back({i, area.y() + area.height(), area.height()});
    }
  }
  std::sort(flat.begin(), flat.end(), [](const Flat& a, const Flat& b) { return a.baseline < b.baseline; });
  std::vector<std::vector<std::size_t>> rows;
  const Flat* row_start = nullptr;
  for (const Flat& word : flat) {
    if (row_start == nullptr || word.baseline - row_start->baseline > row_start->height / 3) {
      rows.emplace_back();
      row_start = &word;
    }
    rows.back().push_back(word.box);
  }
  return rows;
}

// A band free of glyphs between two columns of the page: from `lo` to `hi` across, on its rows
// `first_row` to `last_row` (of rows_of).
struct Gutter {
  double lo;
  double hi;
  std::size_t first_row;
  std::size_t last_row;
};

// The columns of a page: where its rows (rows_of) leave a band free of glyphs down the page, with
// prose left of it and lines of prose that start at its right edge, a column's. The blanks of a
// line of code, or comments aligned right of their values, leave such a band too, but no prose
// starts at its edge.
class Columns {
public:
  Columns(const std::vector<poppler::text_box>& boxes, const std::vector<std::vector<std::size_t>>& rows,
          std::vector<bool> prose)
      : rows_(rows), prose_(std::move(prose)), row_of_(boxes.size(), k_no_row), spans_(rows.size()) {
    areas_.reserve(boxes.size());
    for (const poppler::text_box& box : boxes) {
      areas_.push_back(box.bbox());
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::size_t> by_left = rows[r];
      std::sort(by_left.begin(), by_left.end(),
                [&](std::size_t a, std::size_t b) { return areas_[a].left() < areas_[b].left(); });
      for (const std::size_t word : by_left) {
        row_of_[word] = r;
        const poppler::rectf& area = areas_[word];
        if (prose_[word]) {
          const double gap = spans_[r].empty() ? area.left() : area.left() - spans_[r].back().second;
          prose_starts_.emplace_back(area.left(), gap);
        }
        spans_[r].emplace_back(area.left(), area.right());
      }
    }
    std::sort(prose_starts_.begin(), prose_starts_.end());
  }

  // The gutter between the words `a` and `b`, at least `width` wide, if they lie in two columns.
  std::optional<Gutter> between(std::size_t a, std::size_t b, double width) const {
    if (row_of_[a] == k_no_row || row_of_[b] == k_no_row) {
      return std::nullopt;
    }
    if (areas_[b].right() <= areas_[a].left()) {
      std::swap(a, b);
    }
    const poppler::rectf& first = areas_[a];
    const poppler::rectf& second = areas_[b];
    if (second.left() - first.right() < width) {
      return std::nullopt;
    }
    // The band only narrows: its right edge, where lines of prose must start after a gap as wide,
    // lies within it.
    std::size_t line_starts = 0;
    for (auto at = std::lower_bound(prose_starts_.begin(), prose_starts_.end(),
                                    std::pair<double, double>(first.right() - k_edge, 0));
         at != prose_starts_.end() && at->first <= second.left() + k_edge && line_starts < 2; ++at) {
      line_starts += at->second >= width ? 1 : 0;
    }
    if (line_starts < 2) {
      return std::nullopt;
    }
    Gutter gutter{first.right(), second.left(), std::min(row_of_[a], row_of_[b]), std::max(row_of_[a], row_of_[b])};
    for (std::size_t r = gutter.first_row; r <= gutter.last_row; ++r) {
      if (!narrowed(r, gutter, width)) {
        return std::nullopt;
      }
    }
    while (gutter.first_row > 0 && narrowed(gutter.first_row - 1, gutter, width)) {
      --gutter.first_row;
    }
    while (gutter.last_row + 1 < rows_.size() && narrowed(gutter.last_row + 1, gutter, width)) {
      ++gutter.last_row;
    }
    bool prose_left = false;
    std::size_t column_starts = 0; // rows whose prose right of the band starts at its edge
    for (std::size_t r = gutter.first_row; r <= gutter.last_row; ++r) {
      bool starts = false;
      for (const std::size_t word : rows_[r]) {
        const poppler::rectf& area = areas_[word];
        prose_left = prose_left || (prose_[word] && area.right() <= gutter.lo);
        starts = starts || (prose_[word] && std::abs(area.left() - gutter.hi) <= k_edge);
      }
      column_starts += starts ? 1 : 0;
    }
    return prose_left && column_starts >= 2 ? std::optional<Gutter>(gutter) : std::nullopt;
  }

  // The words of the page's rows `first_row` to `last_row` left of `gutter` (`left`), or right of
  // it, that `take` is given.
  template <typename Take> void beside(const Gutter& gutter, bool left, const Take& take) const {
    for (std::size_t r = gutter.first_row; r <= gutter.last_row; ++r) {
      for (const std::size_t word : rows_[r]) {
        const poppler::rectf& area = areas_[word];
        if (left ? area.right() <= gutter.lo : area.left() >= gutter.hi) {
          take(word, r);
        }
      }
    }
  }

  std::size_t row_of(std::size_t word) const { return row_of_[word]; }
  std::size_t first_word(std::size_t row) const { return rows_[row].front(); }

private:
  static constexpr std::size_t k_no_row = std::numeric_limits<std::size_t>::max();
  // How far from a column's left edge, in points, the lines of its prose start.
  static constexpr double k_edge = 1;

  // `gutter` narrowed to the widest part of it that the row `r` leaves free; whether it is still
  // `width` wide.
  bool narrowed(std::size_t r, Gutter& gutter, double width) const {
    double widest_lo = 0;
    double widest_hi = 0;
    double free_from = gutter.lo;
    const auto piece = [&](double hi) {
      if (hi - free_from > widest_hi - widest_lo) {
        widest_lo = free_from;
        widest_hi = hi;
      }
    };
    for (const auto& [left, right] : spans_[r]) {
      if (right > gutter.lo && left < gutter.hi) {
        piece(left);
        free_from = std::max(free_from, right);
      }
    }
    piece(gutter.hi);
    if (widest_hi - widest_lo < width) {
      return false;
    }
    gutter.lo = widest_lo;
    gutter.hi = widest_hi;
    return true;
  }

  std::vector<poppler::rectf> areas_; // of the page's words
  const std::vector<std::vector<std::size_t>>& rows_;
  std::vector<bool> prose_;
  std::vector<std::size_t> row_of_;
  std::vector<std::vector<std::pair<double, double>>> spans_; // of each row's words, left to right
  // The left edges of the prose words, with the gap before each on its row.
  std::vector<std::pair<double, double>> prose_starts_;
};

// Where a block of code goes on from the bottom of one column (left of the gutter `lo`) to the top
// of the next (right of `hi`): the column's edges, and the baselines of the block's last line in
// the one and its first in the other.
struct Crossing {
  double lo;
  double hi;
  double shift; // from the next column's left edge to that of the one before
  double last;  // baseline
  double next;  // baseline
};

// A block of code that goes on in the next column: where, and the blocks there it goes on in.
struct Continuation {
  Crossing crossing;
  std::vector<std::size_t> blocks;
  std::size_t body_row; // the page's first row below its header
};

// The rows of a page's body, `first` to `last` (of rows_of): all but those at its top and at its
// foot, k_depth or fewer, that a gap wider than `apart` sets apart from it, where running headers
// and footers are drawn (known as such or not: the page may be the document's only one).
struct BodyRows {
  std::size_t first = 0;
  std::size_t last = 0;
};

BodyRows body_rows(const std::vector<poppler::text_box>& boxes, const std::vector<std::vector<std::size_t>>& rows,
                   double apart) {
  BodyRows body{0, rows.empty() ? 0 : rows.size() - 1};
  const auto baseline = [&](std::size_t r) { return baseline_of(boxes[rows[r].front()]); };
  for (std::size_t i = 1; i <= cti::pdf_reader::RunningLines::k_depth && i < rows.size(); ++i) {
    if (body.first == 0 && baseline(i) - baseline(i - 1) > apart) {
      body.first = i;
    }
    const std::size_t above = rows.size() - 1 - i;
    if (body.last == rows.size() - 1 && baseline(above + 1) - baseline(above) > apart) {
      body.last = above;
    }
  }
  return body.first <= body.last ? body : BodyRows{0, rows.size() - 1};
}

// How far apart rows must be to set running lines apart from the body of a page whose code has the
// words `code`: more than one and a half line pitches, of the page's rows (the gap most of them
// leave) and of the code's lines (none when `code` is empty).
double apart_from_body(const std::vector<poppler::text_box>& boxes, const std::vector<std::vector<std::size_t>>& rows,
                       const std::vector<Word>& code) {
  std::vector<double> gaps;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    gaps.push_back(baseline_of(boxes[rows[r].front()]) - baseline_of(boxes[rows[r - 1].front()]));
  }
  double pitch = 0;
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    pitch = gaps[gaps.size() / 2];
  }
  std::vector<double> baselines;
  std::transform(code.begin(), code.end(), std::back_inserter(baselines),
                 [](const Word& word) { return word.baseline; });
  std::sort(baselines.begin(), baselines.end());
  double code_pitch = 0;
  for (std::size_t i = 1; i < baselines.size(); ++i) {
    const double gap = baselines[i] - baselines[i - 1];
    code_pitch = gap > code.front().height / 3 && (code_pitch == 0 || gap < code_pitch) ? gap : code_pitch;
  }
  return 1.5 * std::max(pitch, code_pitch);
}

// Whether the code `before`, words of one column left of `gutter`, goes on at the top of the next:
// it ends its column's body (no word under it left of the gutter but in the rows a page's footer
// may take, set apart from the body), and the next column's body begins with code, whose rows down
// to the first that holds other words give its blocks (`block_of`, by word).
std::optional<Continuation> goes_on_in_next_column(const std::vector<poppler::text_box>& boxes,
                                                   const std::vector<std::vector<std::size_t>>& rows,
                                                   const Columns& columns, const Gutter& gutter,
                                                   const std::vector<Word>& before,
                                                   const std::vector<std::size_t>& block_of) {
  constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
  const Word* last = nullptr;
  for (const Word& word : before) {
    if (word.box->bbox().right() > gutter.lo) {
      return std::nullopt;
    }
    last = last == nullptr || word.baseline > last->baseline ? &word : last;
  }
  if (last == nullptr) {
    return std::nullopt;
  }
  const BodyRows body = body_rows(boxes, rows, apart_from_body(boxes, rows, before));
  const std::size_t last_row = columns.row_of(static_cast<std::size_t>(last->box - boxes.data()));
  bool ends = last_row <= body.last;
  bool over_footer = false; // words lie under it in the rows set apart at the page's foot
  double left_edge = last->left;
  columns.beside(gutter, true, [&](std::size_t word, std::size_t row) {
    ends = ends && (row <= last_row || row > body.last);
    over_footer = over_footer || row > last_row;
    if (row >= body.first && row <= body.last) {
      left_edge = std::min(left_edge, boxes[word].bbox().left());
    }
  });
  std::size_t next_row = k_none;
  std::size_t lowest_row = 0; // of the next column's body
  double right_edge = std::numeric_limits<double>::max();
  columns.beside(gutter, false, [&](std::size_t word, std::size_t row) {
    if (row < body.first || row > body.last) {
      return;
    }
    next_row = std::min(next_row, row);
    lowest_row = std::max(lowest_row, row);
    right_edge = std::min(right_edge, boxes[word].bbox().left());
  });
  // Rows set apart under a block, beside a next column that ends higher, are where the text goes
  // on after the block (the end of an article), not a footer.
  if (!ends || next_row >= last_row || (over_footer && lowest_row < last_row)) {
    return std::nullopt;
  }
  Continuation continuation{{gutter.lo, gutter.hi, right_edge - left_edge, last->baseline, 0}, {}, body.first};
  bool code = true;
  std::size_t stop = k_none; // the first row right of the gutter that holds other words
  columns.beside(gutter, false, [&](std::size_t word, std::size_t row) {
    if (block_of[word] == k_none && row >= body.first) {
      stop = std::min(stop, row);
    }
  });
  columns.beside(gutter, false, [&](std::size_t word, std::size_t row) {
    if (row >= body.first && row < stop) {
      continuation.blocks.push_back(block_of[word]);
    }
    code = code && (row != next_row || block_of[word] != k_none);
  });
  if (!code || continuation.blocks.empty()) {
    return std::nullopt;
  }
  std::sort(continuation.blocks.begin(), continuation.blocks.end());
  continuation.blocks.erase(std::unique(continuation.blocks.begin(), continuation.blocks.end()),
                            continuation.blocks.end());
  continuation.crossing.next = word_of(boxes[columns.first_word(next_row)]).baseline;
  return continuation;
}

// `block` with the words of each column it goes on in (`crossings`) placed under those of the
// column before, as one column: moved left by the columns' distance, and down so that its first
// line follows the last of the column before at the block's line pitch.
void read_in_column_order(std::vector<Word>& block, std::vector<Crossing> crossings) {
  if (crossings.empty() || block.empty()) {
    return;
  }
  std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.lo < b.lo; });
  std::vector<double> down;
  for (const Crossing& crossing : crossings) {
    std::vector<double> baselines;
    for (const Word& word : block) {
      if (word.box->bbox().right() <= crossing.lo) {
        baselines.push_back(word.baseline);
      }
    }
    std::sort(baselines.begin(), baselines.end());
    double pitch = 0;
    for (std::size_t i = 1; i < baselines.size(); ++i) {
      const double gap = baselines[i] - baselines[i - 1];
      pitch = gap > block.front().height / 3 && (pitch == 0 || gap < pitch) ? gap : pitch;
    }
    down.push_back(crossing.last + (pitch > 0 ? pitch : block.front().height) - crossing.next);
  }
  for (Word& word : block) {
    const double left = word.left;
    for (std::size_t c = 0; c < crossings.size(); ++c) {
      if (left >= crossings[c].hi) {
        word.left -= crossings[c].shift;
        word.baseline += down[c];
      }
    }
  }
}

// The left edge a block of code is laid out from, and the width of its glyphs. An edge carried to
// the next page is told from the left edge of the page's first column: `in_first_column` when the
// block lay in a later one, whose edge is moved by the columns' distance.
struct CodeEdge {
  double left;
  double glyph;
  bool in_first_column = false;
};

bool same_glyph(double a, double b) { return std::abs(a - b) <= b / 100; }

// A block of code of a page: its words, how far right of the page's first column the left edge of
// its column lies, and whether it begins the first column beside another, going on from the page
// before.
struct CodeBlock {
  std::vector<Word> words;
  double column_shift = 0;
  bool opens_column = false;
};

// The blocks of code of a page: its words whose glyphs are all as wide as one another (a
// monospaced font), gathered in runs that come one after the other in poppler's reading order,
// with no other word between them, and joined where their lines go on from one run to another:
// poppler takes a line of code apart where its words are several blanks apart (aligned values or
// comments, a rule written on one line), reading the pieces as columns, maybe with prose between.
// A block is told from prose by some word a whole number of glyphs apart from the one before it on
// its line, or, on two lines or more, right of the block's left edge (a single-word line of
// digits is as even in Helvetica); no two words of a line of it are less than a whole number of
// glyphs apart. Each is laid out again from the places of its words. The code at the top of the
// first column beside another, in glyphs as wide as those of code of the page before (`carried`),
// is one block: poppler reads its short lines apart, between those of the column beside it.
std::vector<CodeBlock> code_blocks(const std::vector<poppler::text_box>& boxes,
                                   const std::vector<std::vector<std::size_t>>& rows,
                                   const std::vector<CodeEdge>& carried) {
  const auto same_width = [](double a, double b) { return std::abs(a - b) <= b / 100; };
  std::vector<double> glyphs(boxes.size()); // of the words that may be code, else 0
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    glyphs[i] = boxes[i].rotation() == 0 && boxes[i].bbox().height() > 0 ? even_glyph_width(boxes[i]) : 0;
  }
  // The page's columns, known once two words of code are far enough apart to lie in two.
  std::optional<Columns> columns;
  // The gutter between two words of code of glyphs `glyph` wide, where they lie in two columns: a
  // blank of one glyph or two is no gutter.
  const auto gutter_between = [&](std::size_t a, std::size_t b, double glyph) -> std::optional<Gutter> {
    const poppler::rectf first = boxes[a].bbox();
    const poppler::rectf second = boxes[b].bbox();
    const double width = 2.5 * glyph;
    if (std::max(second.left() - first.right(), first.left() - second.right()) < width) {
      return std::nullopt;
    }
    if (!columns) {
      std::vector<bool> prose(boxes.size());
      std::transform(glyphs.begin(), glyphs.end(), prose.begin(), [](double glyph_width) { return glyph_width == 0; });
      columns.emplace(boxes, rows, std::move(prose));
    }
    return columns->between(a, b, width);
  };
  // Whether a word is a whole number of glyphs after the one before, on its line; two words of one
  // width apart by less are set in a proportional font, and neither is code. A word left of the one
  // before is not after it: poppler went back along a line it took apart.
  std::vector<bool> spaced(boxes.size());
  std::vector<bool> proportional(boxes.size());
  std::vector<std::optional<Gutter>> gutter_before(boxes.size()); // between a word of code and the one before
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    if (glyphs[i] == 0 || glyphs[i - 1] == 0 || !same_width(glyphs[i - 1], glyphs[i])) {
      continue;
    }
    gutter_before[i] = gutter_between(i - 1, i, glyphs[i]);
    const poppler::rectf before = boxes[i - 1].bbox();
    const poppler::rectf area = boxes[i].bbox();
    if (std::abs(area.bottom() - before.bottom()) > area.height() / 3 || area.left() < before.left() ||
        gutter_before[i]) {
      continue;
    }
    spaced[i] = is_monospaced_blank(area.left() - before.right(), glyphs[i]);
    if (!spaced[i]) {
      proportional[i - 1] = true;
      proportional[i] = true;
    }
  }
  // The runs, each the root of the runs it is joined with (`joined`) and whether two of its words
  // are a monospaced blank apart (`blank_seen`, of the roots).
  constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> run(boxes.size(), k_none);
  std::vector<std::size_t> joined;
  std::vector<bool> blank_seen;
  // Where poppler read on from one run to the next across a gutter.
  struct Split {
    std::size_t before; // run
    Gutter gutter;
  };
  std::vector<Split> splits;
  double run_glyph = 0;
  // Poppler may read a page's footer (or header) between the bottom of one column and the top of
  // the next: code read after such words, across a gutter from the last word of code before them
  // (`before_band`), is read on from that word, unless its run goes on across the gutter itself.
  const BodyRows body = body_rows(boxes, rows, apart_from_body(boxes, rows, {}));
  std::vector<bool> in_band(boxes.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const std::size_t word : rows[r]) {
      in_band[word] = r < body.first || r > body.last;
    }
  }
  std::size_t before_band = k_none;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const double glyph = proportional[i] ? 0 : glyphs[i];
    const bool split_here = glyph > 0 && run_glyph != 0 && same_width(glyph, run_glyph) && gutter_before[i] &&
                            before_band != k_none && run[before_band] == joined.size() - 1;
    if (in_band[i]) {
      before_band = before_band == k_none && i > 0 && !in_band[i - 1] && run[i - 1] != k_none ? i - 1 : before_band;
    } else {
      if (before_band != k_none && glyph > 0 && !split_here && same_width(glyph, glyphs[before_band])) {
        if (const std::optional<Gutter> gutter = gutter_between(before_band, i, glyph)) {
          splits.push_back({run[before_band], *gutter});
        }
      }
      before_band = k_none;
    }
    if (glyph == 0) {
      run_glyph = 0;
      continue;
    }
    // A run read on across a gutter is two.
    const std::optional<Gutter> gutter =
        run_glyph == 0 || !same_width(glyph, run_glyph) ? std::nullopt : gutter_before[i];
    if (run_glyph == 0 || !same_width(glyph, run_glyph) || gutter) {
      if (gutter) {
        splits.push_back({joined.size() - 1, *gutter});
      }
      joined.push_back(joined.size());
      blank_seen.push_back(false);
      run_glyph = glyph;
    } else if (spaced[i]) {
      blank_seen.back() = true;
    }
    run[i] = joined.size() - 1;
  }
  const auto root = [&](std::size_t r) {
    while (joined[r] != r) {
      r = joined[r] = joined[joined[r]];
    }
    return r;
  };
  // A line of code goes on from one run to another where two of its words are a whole number of
  // glyphs apart, whatever poppler read between them.
  for (const std::vector<std::size_t>& row : rows) {
    std::vector<std::size_t> by_left = row;
    std::sort(by_left.begin(), by_left.end(),
              [&](std::size_t a, std::size_t b) { return boxes[a].bbox().left() < boxes[b].bbox().left(); });
    for (std::size_t k = 1; k < by_left.size(); ++k) {
      const std::size_t a = by_left[k - 1];
      const std::size_t b = by_left[k];
      if (run[a] == k_none || run[b] == k_none || !same_width(glyphs[a], glyphs[b]) ||
          !is_monospaced_blank(boxes[b].bbox().left() - boxes[a].bbox().right(), glyphs[b]) ||
          gutter_between(a, b, glyphs[b])) {
        continue;
      }
      const std::size_t from = root(run[a]);
      const std::size_t to = root(run[b]);
      joined[from] = to;
      blank_seen[to] = true;
    }
  }
  std::vector<std::vector<Word>> blocks;
  std::vector<std::size_t> block_of(joined.size(), k_none); // by root
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (run[i] == k_none) {
      continue;
    }
    std::size_t& block = block_of[root(run[i])];
    if (block == k_none) {
      block = blocks.size();
      blocks.emplace_back();
    }
    blocks[block].push_back(word_of(boxes[i]));
  }
  // A block that goes on in the next column takes in the block there, read after it.
  std::vector<std::size_t> taken_into(blocks.size());
  std::vector<std::vector<Crossing>> crossings(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    taken_into[b] = b;
  }
  const auto holder = [&](std::size_t b) {
    while (taken_into[b] != b) {
      b = taken_into[b];
    }
    return b;
  };
  std::vector<std::size_t> block_of_word(boxes.size(), k_none);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (const Word& word : blocks[b]) {
      block_of_word[static_cast<std::size_t>(word.box - boxes.data())] = b;
    }
  }
  // The code that begins the first column, down to its first row with other words, is one block
  // when it may go on from the page before: from the first row whose first word is code as wide as
  // that of the page before, parted from the rest of the row by a gutter. Only the rows of a running
  // header, in the code's font too, may lie above it; a header's row set apart from the body is none
  // of it, even where it is drawn at both sides of the page.
  std::vector<bool> opens_column(blocks.size());
  std::optional<Gutter> gutter;
  double glyph = 0;
  for (std::size_t r = body.first;
       r < rows.size() && r <= cti::pdf_reader::RunningLines::k_depth && !gutter && !carried.empty(); ++r) {
    std::vector<std::size_t> by_left = rows[r];
    std::sort(by_left.begin(), by_left.end(),
              [&](std::size_t a, std::size_t b) { return boxes[a].bbox().left() < boxes[b].bbox().left(); });
    glyph = glyphs[by_left.front()];
    if (block_of_word[by_left.front()] == k_none ||
        std::none_of(carried.begin(), carried.end(), [&](const CodeEdge& at) { return same_width(glyph, at.glyph); })) {
      continue;
    }
    for (std::size_t k = 1; k < by_left.size() && !gutter; ++k) {
      gutter = gutter_between(by_left[k - 1], by_left[k], glyph);
    }
    if (gutter) {
      gutter->first_row = r;
    }
  }
  if (gutter) {
    std::size_t stop = k_none;
    columns->beside(*gutter, true, [&](std::size_t word, std::size_t row) {
      if (block_of_word[word] == k_none || !same_width(glyphs[word], glyph)) {
        stop = std::min(stop, row);
      }
    });
    std::vector<std::size_t> top;
    columns->beside(*gutter, true, [&](std::size_t word, std::size_t row) {
      if (row < stop) {
        top.push_back(block_of_word[word]);
      }
    });
    std::sort(top.begin(), top.end());
    top.erase(std::unique(top.begin(), top.end()), top.end());
    if (!top.empty()) {
      opens_column[top.front()] = true;
      for (std::size_t k = 1; k < top.size(); ++k) {
        blocks[top.front()].insert(blocks[top.front()].end(), blocks[top[k]].begin(), blocks[top[k]].end());
        blocks[top[k]].clear();
        taken_into[top[k]] = top.front();
      }
    }
  }
  for (const Split& split : splits) {
    const std::size_t before = holder(block_of[root(split.before)]);
    // The words of `before` in the column left of the gutter, right of the columns it went on from.
    double column_left = 0;
    for (const Crossing& crossing : crossings[before]) {
      column_left = std::max(column_left, crossing.hi);
    }
    std::vector<Word> last_column;
    std::copy_if(blocks[before].begin(), blocks[before].end(), std::back_inserter(last_column),
                 [&](const Word& word) { return word.left >= column_left; });
    const std::optional<Continuation> continuation =
        goes_on_in_next_column(boxes, rows, *columns, split.gutter, last_column, block_of_word);
    if (!continuation || std::any_of(continuation->blocks.begin(), continuation->blocks.end(), [&](std::size_t b) {
          return taken_into[b] != b || b == before ||
                 !same_width(glyph_of(blocks[b].front()), glyph_of(blocks[before].front()));
        })) {
      continue;
    }
    crossings[before].push_back(continuation->crossing);
    for (const std::size_t after : continuation->blocks) {
      crossings[before].insert(crossings[before].end(), crossings[after].begin(), crossings[after].end());
      crossings[after].clear();
      // Words of the page's header that poppler read with the code under them are none of it.
      std::erase_if(blocks[after], [&](const Word& word) {
        return columns->row_of(static_cast<std::size_t>(word.box - boxes.data())) < continuation->body_row;
      });
      blocks[before].insert(blocks[before].end(), blocks[after].begin(), blocks[after].end());
      blocks[after].clear();
      taken_into[after] = before;
    }
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    read_in_column_order(blocks[b], crossings[b]);
  }
  std::vector<std::size_t> row_of;
  // How far right of the first column's left edge that of the column of a block's left edge lies:
  // where a gutter parts its row left of it.
  const auto column_shift = [&](const std::vector<Word>& block) {
    const Word& edge = *std::min_element(block.begin(), block.end(),
                                         [](const Word& one, const Word& other) { return one.left < other.left; });
    const std::size_t word = static_cast<std::size_t>(edge.box - boxes.data());
    if (edge.left != edge.box->bbox().left()) {
      return 0.0; // moved under the column before already
    }
    if (row_of.empty()) {
      row_of.resize(boxes.size(), k_none);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const std::size_t at : rows[r]) {
          row_of[at] = r;
        }
      }
    }
    if (row_of[word] == k_none) {
      return 0.0;
    }
    std::size_t before = k_none;
    for (const std::size_t at : rows[row_of[word]]) {
      const double right = boxes[at].bbox().right();
      if (right <= edge.left && (before == k_none || right > boxes[before].bbox().right())) {
        before = at;
      }
    }
    const std::optional<Gutter> parted = before == k_none ? std::nullopt : gutter_between(before, word, glyph_of(edge));
    if (!parted) {
      return 0.0;
    }
    double first_left = std::numeric_limits<double>::max();
    double column_left = std::numeric_limits<double>::max();
    columns->beside(*parted, true,
                    [&](std::size_t at, std::size_t) { first_left = std::min(first_left, boxes[at].bbox().left()); });
    columns->beside(*parted, false,
                    [&](std::size_t at, std::size_t) { column_left = std::min(column_left, boxes[at].bbox().left()); });
    return column_left - first_left;
  };
  std::vector<CodeBlock> code;
  for (std::size_t at = 0; at < blocks.size(); ++at) {
    std::vector<Word>& block = blocks[at];
    if (block.empty()) {
      continue;
    }
    const std::size_t first = static_cast<std::size_t>(block.front().box - boxes.data());
    const auto on_other_line = [&](const Word& word) {
      return std::abs(word.baseline - block.front().baseline) > word.height / 3;
    };
    const double left = std::min_element(block.begin(), block.end(), [](const Word& a, const Word& b) {
                          return a.left < b.left;
                        })->left;
    const auto indented = [&](const Word& word) { return is_monospaced_blank(word.left - left, glyphs[first]); };
    if (opens_column[at] || blank_seen[root(run[first])] ||
        (std::any_of(block.begin(), block.end(), on_other_line) && std::any_of(block.begin(), block.end(), indented))) {
      const double shift = column_shift(block);
      code.push_back({std::move(block), shift, opens_column[at]});
    }
  }
  return code;
}

// A block of code as it is laid out, and the width of its glyphs.
struct CodeText {
  std::string text;
  double glyph;
};

// The block as the page draws it: its words by line (one baseline) and place, each word at the
// column its place gives, counted in glyphs from the block's left edge, or from the edge of its
// glyphs' width among `carried`, from the page before, when it goes on from there (at least the
// blank poppler saw after the word before); between two lines, the blank lines that their gap
// holds beyond the least gap of the block. An edge carried from a later column is the edge only of
// a block that begins the first column (`opens_column`). Gives the edge it used in `edge`.
std::string laid_out_block(std::vector<Word> words, const std::vector<CodeEdge>& carried, bool opens_column,
                           CodeEdge& edge) {
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.baseline < b.baseline; });
  std::vector<std::vector<const Word*>> lines;
  for (const Word& word : words) {
    if (lines.empty() || word.baseline - lines.back().front()->baseline > word.height / 3) {
      lines.emplace_back();
    }
    lines.back().push_back(&word);
  }
  for (std::vector<const Word*>& line : lines) {
    std::sort(line.begin(), line.end(), [](const Word* a, const Word* b) { return a->left < b->left; });
  }
  const Word& first = words.front();
  const double glyph =
      first.text.empty() ? 0 : first.box->bbox().width() / static_cast<double>(first.box->text().size());
  double left = first.left;
  double pitch = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    left = std::min(left, lines[i].front()->left);
    if (i > 0) {
      const double gap = lines[i].front()->baseline - lines[i - 1].front()->baseline;
      pitch = pitch == 0 ? gap : std::min(pitch, gap);
    }
  }
  // A block that goes on from the page before keeps that page's edge, where its lines are
  // indented from, so that a rule across the page keeps its indentation (a Sigma rule its
  // structure).
  const auto from = std::find_if(carried.begin(), carried.end(), [&](const CodeEdge& at) {
    return glyph > 0 && same_glyph(at.glyph, glyph) && (opens_column || !at.in_first_column);
  });
  if (from != carried.end() && from->left < left && is_monospaced_blank(left - from->left, glyph)) {
    left = from->left;
  }
  edge = {left, glyph};
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const double gap = lines[i].front()->baseline - lines[i - 1].front()->baseline;
      out.append(1 + static_cast<std::size_t>(std::max(0.0, std::round(gap / pitch) - 1)), '\n');
    }
    std::size_t column = 0;
    const Word* before = nullptr;
    for (const Word* word : lines[i]) {
      auto at = glyph > 0 ? static_cast<std::size_t>(std::max(0.0, std::round((word->left - left) / glyph))) : column;
      if (before != nullptr && at <= column) {
        at = column + (before->box->has_space_after() || glyph <= 0 ? 1 : 0);
      }
      out.append(at - column, ' ');
      out += word->text;
      column = at + word->box->text().size();
      before = word;
    }
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

// The words of a line of the page's text: `first` up to `end`, in poppler's reading order.
struct LineWords {
  std::size_t first = 0;
  std::size_t end = 0;
};

// The words `boxes` (the page's, in poppler's reading order) that each line of `text` (the page's
// text, which poppler writes from the same words in the same order) holds, empty for a blank line.
// Poppler writes the words of a line with or without a blank between them, and takes out the
// hyphen that ends a line, joining the next line to it. From the first line whose characters are
// not those of the next words on, the lines' words are not known: none. Compared as poppler gives
// them, in UTF-16: a word's UTF-8 costs a conversion of its own.
std::vector<std::optional<LineWords>> words_of_lines(const poppler::ustring& text,
                                                     const std::vector<poppler::text_box>& boxes) {
  constexpr unsigned short k_blank = ' ';
  constexpr unsigned short k_page_end = '\f';
  constexpr unsigned short k_hyphen = '-';
  std::vector<std::optional<LineWords>> held;
  std::size_t next = 0;
  bool known = true;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t line_end = std::min(text.find(static_cast<unsigned short>('\n'), from), text.size());
    poppler::ustring glyphs;
    for (std::size_t i = from; i < line_end; ++i) {
      if (text[i] != k_blank && text[i] != k_page_end) {
        glyphs += text[i];
      }
    }
    std::size_t at = 0;
    std::size_t end = next;
    for (; known && at < glyphs.size() && end < boxes.size(); ++end) {
      const poppler::ustring word = boxes[end].text();
      std::size_t length = word.size();
      if (glyphs.compare(at, length, word) != 0 && length > 1 && word.back() == k_hyphen) {
        --length;
      }
      if (glyphs.compare(at, length, word, 0, length) != 0) {
        break;
      }
      at += length;
    }
    known = known && at == glyphs.size();
    held.push_back(known ? std::optional<LineWords>(LineWords{next, end}) : std::nullopt);
    next = end;
    from = line_end + 1;
  }
  return held;
}

// `text`, a page's text as poppler lays it out in reading order from its words `boxes`, with its
// code as the page draws it: each of its blocks of code `blocks`
// (code_blocks) in place of the lines poppler wrote it in, laid out from the places of its words
// (see laid_out_block; the first of each glyph width from `edges`, those of the last block of each
// on the page before, which `edges` then become for this page). A block whose words share a line
// with other words is left as poppler wrote it. The prose keeps poppler's order, lines and
// paragraphs: what poppler read between the pieces of a block follows it. The code laid out, with
// the widths of its glyphs, goes to `code`.
std::string with_code_layout(const poppler::ustring& text, const std::vector<poppler::text_box>& boxes,
                             const std::vector<CodeBlock>& blocks, std::vector<CodeEdge>& edges,
                             std::vector<CodeText>& code) {
  if (blocks.empty()) {
    edges.clear();
    return utf8_of(text);
  }
  const std::vector<std::string> lines = split_lines(utf8_of(text));
  const std::vector<std::optional<LineWords>> held = words_of_lines(text, boxes);
  constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> block_of(boxes.size(), k_none);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (const Word& word : blocks[b].words) {
      block_of[static_cast<std::size_t>(word.box - boxes.data())] = b;
    }
  }
  // The lines all of whose words are of one block, and where each block is written.
  struct Placed {
    std::size_t first_line = 0;
    std::size_t words = 0; // on those lines
  };
  std::vector<Placed> placed(blocks.size());
  std::vector<std::size_t> line_block(lines.size(), k_none);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= held.size() || !held[i] || held[i]->first == held[i]->end) {
      continue;
    }
    const std::size_t block = block_of[held[i]->first];
    if (block == k_none || std::any_of(block_of.begin() + static_cast<std::ptrdiff_t>(held[i]->first),
                                       block_of.begin() + static_cast<std::ptrdiff_t>(held[i]->end),
                                       [&](std::size_t of) { return of != block; })) {
      continue;
    }
    line_block[i] = block;
    Placed& at = placed[block];
    at.first_line = at.words == 0 ? i : at.first_line;
    at.words += held[i]->end - held[i]->first;
  }
  // A block's first line gives way to the block laid out, its other lines to nothing.
  std::vector<std::optional<std::string>> laid_out(lines.size());
  std::vector<bool> left_out(lines.size());
  const std::vector<CodeEdge> carried = std::move(edges);
  edges.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t block = line_block[i];
    if (block == k_none || placed[block].words != blocks[block].words.size()) {
      continue; // some of its words share a line with others: left as poppler wrote it
    }
    if (placed[block].first_line == i) {
      // The page's first block of its glyphs' width may go on from the page before.
      std::vector<CodeEdge> open;
      std::copy_if(carried.begin(), carried.end(), std::back_inserter(open), [&](const CodeEdge& at) {
        return std::none_of(edges.begin(), edges.end(),
                            [&](const CodeEdge& laid) { return same_glyph(laid.glyph, at.glyph); });
      });
      CodeEdge edge{};
      laid_out[i] = laid_out_block(blocks[block].words, open, blocks[block].opens_column, edge);
      code.push_back({*laid_out[i], edge.glyph});
      // Carried to the next page from the first column's edge.
      edge.left -= blocks[block].column_shift;
      edge.in_first_column = blocks[block].column_shift > 0;
      const auto same = std::find_if(edges.begin(), edges.end(),
                                     [&](const CodeEdge& at) { return same_glyph(at.glyph, edge.glyph); });
      if (same == edges.end()) {
        edges.push_back(edge);
      } else {
        *same = edge;
      }
    } else {
      left_out[i] = true;
    }
  }

  // The paragraphs and the blank lines between them as poppler wrote them; a paragraph left without
  // lines goes with the blank lines before it.
  std::vector<std::string_view> kept;
  bool emptied = false; // the lines since the last blank line were all left out
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (left_out[i]) {
      emptied = emptied || kept.empty() || kept.back().empty();
      continue;
    }
    if (lines[i].empty() && emptied) {
      while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
      }
    }
    emptied = false;
    kept.emplace_back(laid_out[i] ? *laid_out[i] : lines[i]);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out += kept[i];
    out += i + 1 < kept.size() ? "\n" : "";
  }
  return out;
}

// The rows `rows` of the page (rows_of) as running lines are looked for in them, on a page
// `page_height` high; with the glyphs of the rows at its edges (RunningLines::at_edge). A row's
// words that are in one of `blocks` are code.
std::vector<cti::pdf_reader::DrawnRow> drawn_rows(const std::vector<poppler::text_box>& boxes,
                                                  const std::vector<std::vector<std::size_t>>& rows,
                                                  const std::vector<CodeBlock>& blocks, double page_height) {
  std::vector<double> code_glyph(boxes.size());
  for (const CodeBlock& code : blocks) {
    const std::vector<Word>& block = code.words;
    const poppler::text_box& first = *block.front().box;
    const double glyph = first.bbox().width() / static_cast<double>(std::max<std::size_t>(1, first.text().size()));
    for (const Word& word : block) {
      code_glyph[static_cast<std::size_t>(word.box - boxes.data())] = glyph;
    }
  }
  std::vector<cti::pdf_reader::DrawnRow> drawn(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const poppler::rectf start = boxes[rows[r].front()].bbox();
    cti::pdf_reader::DrawnRow& row = drawn[r];
    row.from_top = start.y() + start.height();
    row.from_bottom = page_height - row.from_top;
    row.height = start.height();
    if (!cti::pdf_reader::RunningLines::at_edge(r, rows.size())) {
      continue;
    }
    std::vector<std::size_t> by_left = rows[r];
    std::sort(by_left.begin(), by_left.end(),
              [&](std::size_t a, std::size_t b) { return boxes[a].bbox().x() < boxes[b].bbox().x(); });
    const poppler::text_box* code_before = nullptr;
    for (const std::size_t word : by_left) {
      for (const char c : utf8_of(boxes[word].text())) {
        if (c != ' ') {
          row.glyphs += c;
        }
      }
      if (code_glyph[word] > 0) {
        const poppler::rectf area = boxes[word].bbox();
        row.code_left = code_before == nullptr ? area.left() : row.code_left;
        row.code_spread = row.code_spread || (code_before != nullptr &&
                                              area.left() - code_before->bbox().right() > 1.5 * code_glyph[word]);
        row.code_right = area.right();
        code_before = &boxes[word];
      }
      row.code_glyph = std::max(row.code_glyph, code_glyph[word]);
      const double glyph = even_glyph_width(boxes[word]);
      row.even_glyph = word == by_left.front() || std::abs(glyph - row.even_glyph) <= row.even_glyph / 100 ? glyph : 0;
    }
  }
  return drawn;
}

// Where the text of a page begins and ends: from the start of its first line that holds more than
// blanks (poppler ends a page with a form feed) to the end of its last.
struct Filled {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view first_line;
  std::string_view last_line;
};

std::optional<Filled> filled_part(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\n'; };
  const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  if (first == text.end()) {
    return std::nullopt;
  }
  Filled part;
  const std::size_t first_break = text.rfind('\n', static_cast<std::size_t>(first - text.begin()));
  part.start = first_break == std::string_view::npos ? 0 : first_break + 1;
  part.end = static_cast<std::size_t>(std::find_if_not(text.rbegin(), text.rend(), is_blank).base() - text.begin());
  part.first_line = text.substr(part.start, std::min(text.find('\n', part.start), part.end) - part.start);
  const std::size_t last_break = text.rfind('\n', part.end - 1);
  const std::size_t last_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  part.last_line = text.substr(last_start, part.end - last_start);
  return part;
}

// The width of the glyphs of `line` when it is a whole line of the page's code `code`, else 0.
double code_glyph_of(const std::vector<CodeText>& code, std::string_view line) {
  for (const CodeText& block : code) {
    const std::string_view text = block.text;
    for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
      const std::size_t end = at + line.size();
      if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n')) {
        return block.glyph;
      }
    }
  }
  return 0;
}

int extract_text(std::string_view bytes, cti_pdf_sink sink, void* sink_data, int* failed_page) {
  // Poppler writes its parser complaints to standard error unless a handler takes them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });

  // Poppler counts the bytes in an int.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return CTI_PDF_UNREADABLE;
  }
  // Read where they are: the document keeps pointing into `bytes` until it is destroyed.
  const std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    return CTI_PDF_UNREADABLE;
  }
  if (doc->is_locked()) {
    return CTI_PDF_ENCRYPTED;
  }
  std::vector<std::string> texts(static_cast<std::size_t>(doc->pages()));
  std::vector<CodeEdge> code_edges; // of the last block of each glyph width of the page before
  std::vector<std::vector<CodeText>> code(texts.size());
  cti::pdf_reader::RunningLines running;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(index)));
    if (!page) {
      *failed_page = static_cast<int>(index) + 1;
      return CTI_PDF_PAGE_UNREADABLE;
    }
    const std::vector<poppler::text_box> boxes = page->text_list();
    const std::vector<std::vector<std::size_t>> rows = rows_of(boxes);
    const std::vector<CodeBlock> blocks = code_blocks(boxes, rows, code_edges);
    texts[index] = with_code_layout(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout), boxes,
                                    blocks, code_edges, code[index]);
    const poppler::rectf area = page->page_rect();
    const poppler::page::orientation_enum turn = page->orientation();
    running.add_page(
        drawn_rows(boxes, rows, blocks,
                   turn == poppler::page::landscape || turn == poppler::page::seascape ? area.width() : area.height()));
  }
  running.leave_out(texts);
  // Code that ends a page and goes on at the top of the next, in glyphs of one width, is one block:
  // the page break between adds no blank line to it.
  std::vector<bool> goes_on(texts.size());
  std::optional<Filled> before;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::optional<Filled> filled = filled_part(texts[index]);
    if (index > 0 && before && filled) {
      const double glyph = code_glyph_of(code[index - 1], before->last_line);
      goes_on[index] = glyph > 0 && same_glyph(code_glyph_of(code[index], filled->first_line), glyph);
    }
    before = filled;
  }
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::string_view text = texts[index];
    if (index + 1 < texts.size() && goes_on[index + 1]) {
      text = text.substr(0, filled_part(text)->end);
    }
    if (goes_on[index]) {
      text.remove_prefix(filled_part(text)->start);
    }
    if ((index > 0 && sink(sink_data, goes_on[index] ? "\n" : "\n\n", goes_on[index] ? 1 : 2) != 0) ||
        sink(sink_data, text.data(), text.size()) != 0) {
      return CTI_PDF_NO_MEMORY;
    }
    std::string().swap(texts[index]); // handed over: the sink holds it now
  }
  return CTI_PDF_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
cti_pdf_extract_text_of_bytes(const char* bytes, size_t size, cti_pdf_sink sink, void* sink_data, int* failed_page) {
  try {
    return extract_text(std::string_view(bytes, size), sink, sink_data, failed_page);
  } catch (const std::bad_alloc&) {
    return CTI_PDF_NO_MEMORY;
  }
}
