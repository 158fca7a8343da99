#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace cti::search {
struct Item;
struct SearchState;
} // namespace cti::search

namespace cti::panel {

struct ReportRow;
struct Lists;

// The cells of one Items table row, pointing into the row they were made from.
struct ItemCells {
  std::int64_t id = 0;
  std::string_view title; // the link text
  std::string_view url;   // opened by the title, copied by "Copy"; "-" is shown when empty
  std::string_view confidence;
  std::string_view source;
  std::string_view published;
};

// A row of the newest-items list: its title as stored, empty when it has none.
ItemCells item_cells(const ReportRow& row);

// A search result: "(untitled)" for a missing title, `published_at` as stored.
ItemCells item_cells(const search::Item& item);

// The rows the Items table shows: the search results while a search is active, else the list.
std::vector<ItemCells> item_table_rows(const Lists& lists, const search::SearchState& search);

// Opens an item's address in the browser; a failure is written to `err` only, as one line
// "Open failed: <error> (url=<url>)".
void open_item_url(std::string_view url, std::ostream& err);

} // namespace cti::panel
