/*
 * Sorts code points into the blocks whose glyphs are drawn on demand, and places their bitmaps in
 * shelves of a fixed region. Shelves stack downward from the top, and space is only given back by
 * clearing the whole region.
 */
#include "gui/glyph_pool.hpp"

namespace cti::gui {

namespace {

// A shelf takes rectangles up to this much shorter than itself before a new one is opened.
constexpr int k_shelf_slack = 4;

} // namespace

PooledBlock pooled_block(char32_t c) {
  if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) {
    return PooledBlock::cjk;
  }
  if (c >= 0xAC00 && c <= 0xD7AF) {
    return PooledBlock::hangul;
  }
  return PooledBlock::none;
}

std::optional<ShelfPlace> ShelfPacker::place(int width, int height) {
  if (width <= 0 || height <= 0 || width > width_) {
    return std::nullopt;
  }
  for (Shelf& shelf : shelves_) {
    // A shelf takes a rectangle no taller than itself and at most 4 shorter: a shelf 14 high takes
    // heights 10 to 14, and a height of 9 goes on to another shelf.
    if (height <= shelf.height && height + k_shelf_slack >= shelf.height && shelf.used + width <= width_) {
      const ShelfPlace at{shelf.used, shelf.y};
      shelf.used += width;
      return at;
    }
  }
  // A new shelf always opens below the last one, and height freed on existing shelves is never
  // reused before clear().
  if (next_y_ + height > height_) {
    return std::nullopt;
  }
  shelves_.push_back(Shelf{next_y_, height, width});
  next_y_ += height;
  return ShelfPlace{0, shelves_.back().y};
}

void ShelfPacker::clear() {
  shelves_.clear();
  next_y_ = 0;
}

} // namespace cti::gui
