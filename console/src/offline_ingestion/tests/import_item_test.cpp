/*
 * Checks the helpers that turn an import's label and file path into stored text, and that storing
 * an import item is keyed on its item_url: a second item with the same item_url gets back the
 * first row's id, and the first row's columns are left as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "offline_ingestion/import_item.hpp"
#include "sandbox.hpp"

namespace cti::offline_ingestion {
namespace {

// The tail "é€😀" gives three underscores, so replacement goes by decoded character, not by byte;
// the "./", "/" and "." around it add one underscore each, which makes "__x_____json".
TEST(SanitizeImportLabel, KeepsLettersDigitsHyphensAndColonsAndGivesOneUnderscorePerCharacter) {
  const struct {
    std::string label;
    std::string expected;
  } cases[] = {
      {"bundle--6f1c0b2e-aa01-4c2d-9e1f-0a1b2c3d4e5f", "bundle--6f1c0b2e-aa01-4c2d-9e1f-0a1b2c3d4e5f"},
      {"bundle:C:\\in\\apt 29.json", "bundle:C:_in_apt_29_json"},
      {"bundle:./x/é€😀.json", "bundle:__x_____json"},
      {"a\xFF\xFE"
       "b",
       "a__b"}, // each ill-formed byte is one character
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_import_label(c.label), c.expected) << c.label;
  }
}

// Trailing separators and a final "." are passed over; "..", an empty path, a root and a name that
// is not valid UTF-8 all give the fallback.
TEST(ImportFileName, IsTheLastNameOrTheFallback) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"feeds/apt.json", "apt.json"},
      {"/abs/dir/apt.json//", "apt.json"},
      {"dir/.", "dir"},
      {"C:\\feeds\\apt.json", "C:\\feeds\\apt.json"}, // a backslash is part of the name
      {"", "fallback"},
      {"/", "fallback"},
      {".", "fallback"},
      {"dir/..", "fallback"},
      {"dir/na\xFFme", "fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import_file_name(c.path, "fallback"), c.expected) << c.path;
  }
}

TEST(InsertImportItem, AddsTheRowOnceAndThenReturnsTheStoredOne) {
  test::TempDir dir;
  auto db = db::Db::open((dir.path() / "ti.db").string()).value();
  ASSERT_TRUE(db::init_schema(db));
  const ImportItem first{"src",   "file://local", "iocs://import/a", "IOC Import: a", "2024-05-01T08:30:00+00:00",
                         "text\n"};
  const auto id = insert_import_item(db, first);
  ASSERT_TRUE(id) << id.error().message;
  ImportItem second = first;
  second.title = "other";
  second.timestamp = "2025-01-01T00:00:00+00:00";
  // Same item_url as `first`, so the stored id comes back even though title and timestamp differ.
  EXPECT_EQ(insert_import_item(db, second), *id);

  // One text joins every column the insert sets; the closing "1111" holds only when author,
  // country, confidence and summary are all NULL.
  const auto row = db.query_row(
      "SELECT source || '|' || source_url || '|' || title || '|' || ingested_at || '|' || published_at || '|' || "
      "first_seen_at || '|' || is_junk || '|' || content || '|' || (author IS NULL) || (country IS NULL) || "
      "(confidence IS NULL) || (summary IS NULL) FROM items WHERE id = ?1",
      [](db::Stmt& stmt) { return stmt.get_text(0); }, *id);
  EXPECT_EQ(row.value(), "src|file://local|IOC Import: a|2024-05-01T08:30:00+00:00|2024-05-01T08:30:00+00:00|"
                         "2024-05-01T08:30:00+00:00|0|text\n|1111");
}

} // namespace
} // namespace cti::offline_ingestion
