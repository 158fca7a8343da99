/*
 * Checks the IOC table's pure cell logic: VirusTotal page links chosen by IOC type, the filter key
 * and how rows match it, and the text of the enrichment cells. Each test runs a table of cases and
 * names the failing case in its message.
 */
#include <gtest/gtest.h>

#include "panel/ioc_table_model.hpp"
#include "panel/list_reads.hpp"

namespace cti::panel {
namespace {

// Leaves every enrichment field empty, as for an IOC that has not been enriched.
IocRow ioc(std::int64_t item_id, std::string value, std::string type) {
  IocRow row;
  row.item_id = item_id;
  row.value = std::move(value);
  row.type = std::move(type);
  return row;
}

// The type must match exactly and in case: "IP", "Md5" and " ip" get no link. The value goes into
// the address unchanged, spaces and '?' included. The three hash types share the file page.
TEST(VtGuiLink, LinksFiveExactTypesWithTheValueAsStored) {
  const struct {
    const char* type;
    const char* value;
    std::optional<std::string> link;
  } cases[] = {
      {"ip", "203.0.113.7", "https://www.virustotal.com/gui/ip-address/203.0.113.7"},
      {"domain", "bad.example", "https://www.virustotal.com/gui/domain/bad.example"},
      {"md5", "d41d8cd9", "https://www.virustotal.com/gui/file/d41d8cd9"},
      {"sha1", "da39a3ee", "https://www.virustotal.com/gui/file/da39a3ee"},
      {"sha256", "e3b0 c442?x", "https://www.virustotal.com/gui/file/e3b0 c442?x"},
      {"url", "http://x/", std::nullopt},
      {"email", "a@b.example", std::nullopt},
      {"cve", "CVE-2024-1", std::nullopt},
      {"other", "x", std::nullopt},
      {"IP", "203.0.113.7", std::nullopt},
      {"Md5", "d41d8cd9", std::nullopt},
      {" ip", "203.0.113.7", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vt_gui_link(c.type, c.value), c.link) << c.type;
  }
}

// The filter is trimmed and lower-cased, non-ASCII letters included, and then found as a substring
// of the lower-cased value, the type or the decimal item id. "12" shows item 123 and item 12
// through their ids, "113" shows item 5 through its address, and a blank filter shows every row.
TEST(IocFilter, MatchesLowerCasedValueTypeOrDecimalItemId) {
  const std::vector<IocRow> rows{
      ioc(123, "d41d8cd98f00b204", "md5"),
      ioc(12, "Evil.Example", "domain"),
      ioc(4, "ÄRGER.example", "domain"),
      ioc(5, "203.0.113.7", "IP"),
  };
  const struct {
    const char* filter;
    std::vector<std::int64_t> shown;
  } cases[] = {
      // clang-format off
      {"", {123, 12, 4, 5}},
      {"   ", {123, 12, 4, 5}},
      {"MD5 ", {123}},
      {"  md5  ", {123}},
      {"EVIL", {12}},
      {"ärger", {4}},
      {"Ärger", {4}},
      {"ip", {5}},
      {"12", {123, 12}},
      {"113", {5}},
      {"nothing", {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    // The key is built once per filter and shared by every row, as the table's caller does.
    const std::string key = ioc_filter_key(c.filter);
    std::vector<std::int64_t> shown;
    for (const IocRow& row : rows) {
      if (ioc_passes_filter(row, key)) {
        shown.push_back(row.item_id);
      }
    }
    EXPECT_EQ(shown, c.shown) << '"' << c.filter << '"';
  }
}

// The threshold is strict: 20 hits stay uncoloured and 21 turn high. A missing hit count and a
// missing first-seen value both read "-".
TEST(EnrichmentCells, RedAboveTwentyAndStandInsForMissingValues) {
  IocRow row = ioc(1, "v", "ip");
  EnrichmentCells cells = enrichment_cells(row);
  EXPECT_EQ(cells.vt_hits, "-");
  EXPECT_FALSE(cells.high_hits);
  EXPECT_EQ(cells.first_seen, "-");
  EXPECT_EQ(cells.enriched_at, "Not enriched");

  row.vt_hits = 20;
  row.first_seen = "2024-04-30";
  row.enriched_at = "2024-05-01 10:00:00";
  cells = enrichment_cells(row);
  EXPECT_EQ(cells.vt_hits, "20");
  EXPECT_FALSE(cells.high_hits);
  EXPECT_EQ(cells.first_seen, "2024-04-30");
  EXPECT_EQ(cells.enriched_at, "2024-05-01 10:00:00");

  row.vt_hits = 21;
  EXPECT_TRUE(enrichment_cells(row).high_hits);
}

} // namespace
} // namespace cti::panel
