#pragma once

#include <optional>
#include <vector>

// What the glyphs drawn on demand need without ImGui: which code points are drawn that
// way, and where their bitmaps go in the atlas region kept free for them.
namespace cti::gui {

// The large blocks whose glyphs are drawn the first time a text needs them rather than all at
// start-up: tens of thousands of glyphs, of which a reader meets a few hundred.
enum class PooledBlock {
  none,
  cjk,    // CJK Unified Ideographs, their Extension A and the compatibility ideographs
  hangul, // Hangul syllables
};

PooledBlock pooled_block(char32_t c);

// A place found in the region, counted from its top left corner.
struct ShelfPlace {
  int x = 0;
  int y = 0;
};

// Places rectangles in a region of a fixed size, in rows ("shelves") as tall as the first
// rectangle put in each: glyphs of one size are about as tall as each other, so little is lost.
class ShelfPacker {
public:
  ShelfPacker(int width, int height) : width_(width), height_(height) {}

  // A free place `width` × `height` wide, none when the region has no room left for it.
  std::optional<ShelfPlace> place(int width, int height);
  // Frees the whole region.
  void clear();

private:
  struct Shelf {
    int y = 0;
    int height = 0;
    int used = 0; // width taken from the left
  };

  int width_;
  int height_;
  int next_y_ = 0;
  std::vector<Shelf> shelves_;
};

} // namespace cti::gui
