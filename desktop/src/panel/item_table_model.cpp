/*
 * Builds the Items table's cells from either the newest-items list or the search results, and
 * opens an item's link. Cells hold views into the source rows, so those rows must outlive the
 * returned vector.
 */
#include "panel/item_table_model.hpp"

#include "gui/links.hpp"
#include "panel/list_reads.hpp"
#include "search/item.hpp"
#include "search/search_model.hpp"

namespace cti::panel {

namespace {

std::string_view or_empty(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

} // namespace

ItemCells item_cells(const ReportRow& row) {
  return {row.id, row.title, row.url, or_empty(row.confidence), row.source, row.pub};
}

ItemCells item_cells(const search::Item& item) {
  ItemCells cells{
      item.id, "(untitled)", item.item_url, or_empty(item.confidence), item.source, or_empty(item.published_at)};
  if (item.title) {
    cells.title = *item.title;
  }
  return cells;
}

std::vector<ItemCells> item_table_rows(const Lists& lists, const search::SearchState& search) {
  std::vector<ItemCells> rows;
  // reserve runs once, since only one of the two lists is added.
  const auto add_all = [&](const auto& list) {
    rows.reserve(list.size());
    for (const auto& row : list) {
      rows.push_back(item_cells(row));
    }
  };
  if (search.active) {
    add_all(search.results);
  } else {
    add_all(lists.item_rows);
  }
  return rows;
}

void open_item_url(std::string_view url, std::ostream& err) {
  if (auto opened = gui::open_url(url); !opened) {
    err << "Open failed: " << opened.error().message << " (url=" << url << ")\n";
  }
}

} // namespace cti::panel
