/*
 * Checks the theme table and the theme setting: the menu order of all_themes, spot colours of
 * numbered slots, and name lookup that falls back to Legacy Dark. It also checks the theme row in
 * app_settings, which is upserted and read back with the same fallback when the stored value or
 * the table is wrong.
 */
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "gui/settings.hpp"
#include "gui/theme.hpp"

namespace cti::gui {
namespace {

// Splits a 24-bit value into bytes from the top. For example, rgb(0xE5421C) gives red 0xE5, green
// 0x42, blue 0x1C and alpha 255, and rgb(0, 200) is black at alpha 200.
constexpr Rgba rgb(std::uint32_t v, std::uint8_t a = 255) {
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), a};
}

TEST(Themes, MenuOrderAndSpotChecksAgainstTheTable) {
  std::vector<std::string_view> names;
  for (const auto& t : all_themes()) {
    names.push_back(t.name);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"Corvane Dark", "Corvane Ember", "Corvane Midnight", "Terminal Green",
                                                  "High Contrast", "Legacy Dark", "Federal Dark"}));
  const struct {
    std::string_view theme;
    int slot;
    Rgba colour;
  } cases[] = {
      {"Corvane Dark", 8, rgb(0xE5421C)},   {"Corvane Dark", 15, rgb(0xDC5050)},
      {"Corvane Ember", 1, rgb(0x161210)},  {"Corvane Midnight", 11, rgb(0x37465A)},
      {"Terminal Green", 2, rgb(0x0C120C)}, {"Terminal Green", 5, rgb(0xAAFFAA)},
      {"High Contrast", 9, rgb(0xFFA032)},  {"High Contrast", 10, rgb(0xDC5A00)},
      {"High Contrast", 16, rgb(0, 200)},   {"Legacy Dark", 8, rgb(0x606060)},
      {"Legacy Dark", 15, rgb(0xDC4242)},   {"Legacy Dark", 13, rgb(0xE5421C)},
      {"Federal Dark", 2, rgb(0x0C1220)},   {"Federal Dark", 17, rgb(0x0E1626)},
      {"Corvane Ember", 16, rgb(0, 170)},   {"Federal Dark", 16, rgb(0, 180)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme_by_name(c.theme).slot(c.slot), c.colour) << c.theme << " slot " << c.slot;
  }
}

TEST(Themes, NamesMatchByteForByte) {
  EXPECT_EQ(theme_by_name("High Contrast").name, "High Contrast");
  // Other case, surrounding blanks and the empty name all miss and fall back to Legacy Dark.
  for (const char* other : {"high contrast", " High Contrast", "Corvane dark", "", "Federal Dark "}) {
    EXPECT_EQ(theme_by_name(other).name, "Legacy Dark") << other;
  }
}

TEST(Settings, ThemeRowIsUpsertedAndReadBack) {
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(*db));
  EXPECT_EQ(stored_theme(*db).name, "Legacy Dark");
  // Each successful save returns 1. A second save for the same key replaces the row, so the table
  // keeps one.
  EXPECT_EQ(save_setting(*db, k_theme_key, "Terminal Green"), 1);
  EXPECT_EQ(stored_theme(*db).name, "Terminal Green");
  EXPECT_EQ(save_setting(*db, k_theme_key, "High Contrast"), 1);
  EXPECT_EQ(db::query_single_int(*db, "SELECT COUNT(*) FROM app_settings"), 1);
  EXPECT_EQ(stored_theme(*db).name, "High Contrast");

  // A stored name in other case falls back, and so does a missing table; saving into the missing
  // table fails.
  ASSERT_TRUE(db->exec("UPDATE app_settings SET value = 'terminal green'"));
  EXPECT_EQ(stored_theme(*db).name, "Legacy Dark");
  ASSERT_TRUE(db->exec("DROP TABLE app_settings"));
  EXPECT_EQ(stored_theme(*db).name, "Legacy Dark");
  EXPECT_FALSE(save_setting(*db, k_theme_key, "Terminal Green"));
}

} // namespace
} // namespace cti::gui
