/*
 * Checks two parts of the glyph pool on their own: which code points fall in the pooled CJK and
 * Hangul blocks, and how ShelfPacker places rectangles in a fixed region until it is full.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gui/glyph_pool.hpp"

namespace cti::gui {
namespace {

TEST(GlyphPool, TheLargeBlocksArePooled) {
  const struct {
    char32_t c;
    PooledBlock block;
  } cases[] = {
      {U'語', PooledBlock::cjk},  {0x3400, PooledBlock::cjk},    {0x9FFF, PooledBlock::cjk},
      {0xF900, PooledBlock::cjk}, {0xAC00, PooledBlock::hangul}, {0xD7A3, PooledBlock::hangul},
      {U'カ', PooledBlock::none}, {0x33FF, PooledBlock::none},   {0xD7B0, PooledBlock::none},
      {U'a', PooledBlock::none},
  };
  // Edges: 0x3400 and 0x9FFF are CJK and 0x33FF is not; 0xD7A3 is Hangul and 0xD7B0 is not.
  for (const auto& c : cases) {
    EXPECT_EQ(pooled_block(c.c), c.block) << static_cast<unsigned>(c.c);
  }
}

struct Box {
  int x, y, w, h;
  bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

TEST(GlyphPool, ShelvesPlaceRectanglesApartUntilTheRegionIsFull) {
  ShelfPacker packer(40, 30);
  std::vector<Box> placed;
  // Tall ones open a shelf, a little shorter ones share it, a much shorter one opens its own.
  for (const auto& [w, h] : {std::pair{10, 12}, {10, 10}, {10, 12}, {10, 5}, {10, 12}, {10, 12}, {10, 5}}) {
    const auto at = packer.place(w, h);
    ASSERT_TRUE(at) << placed.size();
    const Box box{at->x, at->y, w, h};
    EXPECT_LE(box.x + w, 40);
    EXPECT_LE(box.y + h, 30);
    for (const Box& other : placed) {
      EXPECT_FALSE(box.overlaps(other));
    }
    placed.push_back(box);
  }
  // The 5-high fourth box opens a shelf at y 12, and the seventh joins it at x 10.
  EXPECT_EQ(placed[3].y, 12);
  EXPECT_EQ(placed[6].x, 10);
  // No shelf is 14 high, and only one row is left below y 29.
  EXPECT_FALSE(packer.place(10, 14));
  EXPECT_FALSE(packer.place(41, 1));
  packer.clear();
  const auto again = packer.place(40, 30);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->x, 0);
  EXPECT_EQ(again->y, 0);
}

} // namespace
} // namespace cti::gui
