/*
 * Lays styled runs out with one pen position and one line counter kept across runs, so a single
 * line can hold pieces of several runs. Each run is split at line feeds. Each segment places as
 * many whole words as fit; only when the line holds nothing yet is a too-wide word cut between
 * characters. After a break, the blanks where the line broke are dropped. Widths are the caller's
 * GlyphAdvance summed over decoded code points.
 */
#include "gui/styled_text_layout.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace cti::gui {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t blanks_at(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) {
    ++pos;
  }
  return pos;
}

std::size_t word_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_blank(text[pos])) {
    ++pos;
  }
  return pos;
}

class Layout {
public:
  // right starts at start_x, so a text that places nothing reports its starting x as its right
  // end.
  Layout(float start_x, float wrap_left, float right_edge, const GlyphAdvance& advance)
      : x_(start_x), wrap_left_(wrap_left), right_edge_(right_edge), advance_(advance) {
    result_.right = start_x;
  }

  void add(std::size_t index, const TextRun& run) {
    std::string_view rest = run.text;
    while (!rest.empty()) {
      if (rest.front() == '\n') {
        new_line();
        rest.remove_prefix(1);
        continue;
      }
      const std::string_view segment = rest.substr(0, rest.find('\n'));
      std::size_t taken = fitting_words(segment, run.style);
      // Everything left before the next line feed fits, trailing blanks included, so the segment
      // goes out as one piece.
      if (taken == segment.size()) {
        place(index, segment, run.style);
        rest.remove_prefix(taken);
        continue;
      }
      if (taken == 0) {
        // A pen still at or left of wrap_left counts as an empty line. A word that fails there is
        // wider than any line and is cut by characters rather than pushed to yet another line.
        if (x_ > wrap_left_) {
          // Not even the first word fits after what the line already holds: it starts the next.
          new_line();
          rest.remove_prefix(blanks_at(rest, 0));
          continue;
        }
        taken = fitting_characters(segment, run.style);
      }
      place(index, segment.substr(0, taken), run.style);
      rest.remove_prefix(taken);
      // A partial placement means the line is full. The blanks at the break are skipped, but the
      // rest of a word that was cut keeps all its bytes.
      if (taken < segment.size()) {
        new_line();
        rest.remove_prefix(blanks_at(rest, 0));
      }
    }
  }

  // This moves the result out, so it is meant to be called once, after the last add.
  StyledTextLayout take() { return std::move(result_); }

private:
  float width(std::string_view text, std::size_t style) const {
    float total = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      // pos moves only through decode_at, which steps it past the code point it reads.
      total += advance_(text::decode_at(text, pos), style);
    }
    return total;
  }

  // The bytes of `segment` that fit on the current line, ending with a whole word; all of it
  // when every word fits (blanks at the end never count against the line).
  std::size_t fitting_words(std::string_view segment, std::size_t style) const {
    float pen = x_;
    std::size_t accepted = 0;
    std::size_t pos = 0;
    while (pos < segment.size()) {
      // The width from pos includes the blanks before the word, so spacing counts. With x 0, right
      // edge 10 and 1-point glyphs, "abc defgh ij" accepts "abc" (3) and " defgh" (9), then stops
      // at " ij" (12) and returns 9.
      const std::size_t word = blanks_at(segment, pos);
      if (word == segment.size()) {
        return segment.size();
      }
      const std::size_t end = word_end(segment, word);
      const float grown = pen + width(segment.substr(pos, end - pos), style);
      if (grown > right_edge_) {
        return accepted;
      }
      pen = grown;
      accepted = end;
      pos = end;
    }
    return segment.size();
  }

  // The whole characters of `segment` that fit on the current line, at least one.
  std::size_t fitting_characters(std::string_view segment, std::size_t style) const {
    float pen = x_;
    std::size_t pos = 0;
    while (pos < segment.size()) {
      std::size_t next = pos;
      pen += advance_(text::decode_at(segment, next), style);
      // The first character is always taken even when it overflows, so each line gets at least one
      // and the layout always advances.
      if (pen > right_edge_ && pos > 0) {
        break;
      }
      pos = next;
    }
    return pos;
  }

  void place(std::size_t index, std::string_view text, std::size_t style) {
    // This keeps zero-length pieces out of the result.
    if (text.empty()) {
      return;
    }
    result_.pieces.push_back(PlacedText{index, text, x_, line_});
    x_ += width(text, style);
    result_.right = std::max(result_.right, x_);
  }

  void new_line() {
    x_ = wrap_left_;
    ++line_;
    // lines is one more than the last index, so a trailing line feed still counts its empty line.
    result_.lines = line_ + 1;
  }

  float x_;
  float wrap_left_;
  float right_edge_;
  const GlyphAdvance& advance_;
  std::size_t line_ = 0;
  StyledTextLayout result_;
};

} // namespace

// Runs are laid out in order through one Layout, so each run continues on the line where the
// previous one stopped. Each piece carries the index of the run it came from.
StyledTextLayout layout_styled_text(std::span<const TextRun> runs, float start_x, float wrap_left, float right_edge,
                                    const GlyphAdvance& advance) {
  Layout layout(start_x, wrap_left, right_edge, advance);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    layout.add(i, runs[i]);
  }
  return layout.take();
}

} // namespace cti::gui
