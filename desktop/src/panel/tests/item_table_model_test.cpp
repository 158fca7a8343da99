/*
 * Checks that item_table_rows fills one cell layout from either the list rows or, while a search
 * is active, the search results, and that open_item_url writes its failure only to the given
 * stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "panel/item_table_model.hpp"
#include "panel/list_reads.hpp"
#include "search/search_model.hpp"

namespace cti::panel {
namespace {

TEST(ItemCells, ListRowsAndSearchResultsFillTheSameColumns) {
  Lists lists;
  search::SearchState search;
  lists.item_rows = {ReportRow{.id = 1,
                               .title = "",
                               .url = "https://a/1",
                               .confidence = std::nullopt,
                               .source = "A",
                               .pub = "2024-05-01T10:00:00Z"}};
  search::Item found;
  found.id = 2;
  found.item_url = "https://b/2";
  found.source = "B";
  found.confidence = "High";
  found.published_at = "2024-05-02 08:00";
  search::Item untitled;
  untitled.id = 3;
  search.results = {found, untitled};

  // The results are ignored while the search is inactive, so only the single list row comes back.
  auto rows = item_table_rows(lists, search);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].title, ""); // an empty link, not a stand-in
  EXPECT_EQ(rows[0].url, "https://a/1");
  EXPECT_EQ(rows[0].confidence, "");
  EXPECT_EQ(rows[0].source, "A");
  EXPECT_EQ(rows[0].published, "2024-05-01T10:00:00Z");

  search.active = true;
  rows = item_table_rows(lists, search);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "(untitled)");
  EXPECT_EQ(rows[0].url, "https://b/2");
  EXPECT_EQ(rows[0].confidence, "High");
  // The search's published text is passed through as stored, while a list row's `pub` was already
  // formatted when it was read.
  EXPECT_EQ(rows[0].published, "2024-05-02 08:00"); // as stored
  EXPECT_EQ(rows[1].url, "");
  EXPECT_EQ(rows[1].published, "");
}

TEST(OpenItemUrl, AFailureGoesToTheErrorStreamOnly) {
  std::ostringstream err;
  // A blank URL is not opened. The message quotes it unchanged, spaces included.
  open_item_url("  ", err);
  EXPECT_EQ(err.str(), "Open failed: empty URL (url=  )\n");
}

} // namespace
} // namespace cti::panel
