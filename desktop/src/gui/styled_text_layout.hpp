#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// Where the pieces of a text made of runs in different styles go when it wraps between words.
// Positions are in points on one horizontal axis; lines are counted from 0.
namespace cti::gui {

// One run of the text, in the style numbered `style`.
struct TextRun {
  std::string_view text;
  std::size_t style = 0;
};

// The advance of code point `c` in style `style`: how far the pen moves after drawing it.
using GlyphAdvance = std::function<float(char32_t c, std::size_t style)>;

// A piece of one run drawn on one line, its left end at `x`.
struct PlacedText {
  std::size_t run = 0;
  std::string_view text;
  float x = 0;
  std::size_t line = 0;
};

struct StyledTextLayout {
  std::vector<PlacedText> pieces;
  std::size_t lines = 1;
  float right = 0; // the rightmost x any piece reaches
};

// Lays `runs` out as one text that starts at `start_x` and wraps before `right_edge`; lines after
// the first, and those after a line feed, start at `wrap_left`. A line breaks between words: a
// word that does not fit after what its line already holds starts the next line, and the blanks
// before it are dropped; a word wider than a whole line is cut between characters, at least one
// on each line. Pieces keep the runs' own bytes and never split a character.
StyledTextLayout layout_styled_text(std::span<const TextRun> runs, float start_x, float wrap_left, float right_edge,
                                    const GlyphAdvance& advance);

} // namespace cti::gui
