/*
 * Tests the items and IOC exports of the export commands, and the recent-export functions called
 * directly. CSV text is compared byte for byte, including quoting. Where row order is not defined,
 * lines are sorted before comparing. Failure cases check that nothing is printed and that an
 * existing file keeps its content.
 */
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "store/commands.hpp"
#include "store/recent_exports.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

// Splits a text whose every line ends in '\n' and sorts the lines, so outputs with undefined row
// order can still be compared. The final newline does not add an empty entry.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// This export includes summary but not first_seen_at. Fields with a comma, newline or quote are
// quoted, with quotes doubled. Item c's empty published_at leaves the first field empty, and the
// junk item is left out.
TEST_F(SeededStore, ExportWritesTheItemsFile) {
  const auto path = dir.path() / "items.csv";
  ASSERT_TRUE(run_export(ctx, {.out = path.string(), .limit = 1000, .include_junk = false}));
  EXPECT_EQ(out.str(), "[+] Exported to " + path.string() + "\n");
  EXPECT_EQ(test::read_text(path),
            "published_at,source,title,author,country,confidence,item_url,summary\n" + ago(1, 2) +
                ",Vendor A,Alpha report,Ann,US,High,https://a.example/1,\"First line\nsays \"\"hi\"\", ok\"\n" +
                ago(2, 2) + ",JP CERT,日本語の報告,,,,https://jp.example/2,\n" +
                ",Blog C,\"Beta, with comma\",Bo,DE,Low,https://c.example/3,\n" + ago(5, 2) +
                ",Feed G,\"Two\nlines\",Gus,FR,Medium,https://g.example/7,\n");
}

// With limit 1 and junk allowed, the single row is the junk item, which is the newest. After every
// item is deleted, the header is still written.
TEST_F(SeededStore, ExportLimitAndEmptyWindowStillWriteTheHeader) {
  const auto path = dir.path() / "items.csv";
  ASSERT_TRUE(run_export(ctx, {.out = path.string(), .limit = 1, .include_junk = true}));
  EXPECT_EQ(test::read_text(path), "published_at,source,title,author,country,confidence,item_url,summary\n" +
                                       ago(0, 1) + ",Vendor A,Junk item,,,,https://a.example/junk,\n");

  ASSERT_TRUE(db.exec("DELETE FROM items"));
  ASSERT_TRUE(run_export(ctx, {.out = path.string(), .limit = 1000, .include_junk = false}));
  EXPECT_EQ(test::read_text(path), "published_at,source,title,author,country,confidence,item_url,summary\n");
}

// The seeded domain and url IOCs are missing from the file, because only ip, md5, sha1 and sha256
// are exported.
TEST_F(SeededStore, ExportIocsTakesOnlyAddressesAndHashesOfRecentItems) {
  const auto path = dir.path() / "iocs.csv";
  ASSERT_TRUE(run_export_iocs(ctx, {.out = path.string(), .limit = 5000, .include_junk = false}));
  EXPECT_EQ(out.str(), "[+] Exported IOCs to " + path.string() + "\n");
  // The IOCs of one item share an item time, so their order is not defined.
  const std::string text = test::read_text(path);
  // rfind from position 0 returns 0 only if the header starts the text. The sorted comparison
  // below cannot check that.
  ASSERT_EQ(text.rfind("type,value,source,title,published_at,country,confidence\n", 0), 0u) << text;
  EXPECT_EQ(sorted_lines(text), (sorted_lines("type,value,source,title,published_at,country,confidence\n"
                                              "ip,1.2.3.4,Vendor A,Alpha report," +
                                              ago(1, 2) +
                                              ",US,High\n"
                                              "ip,5.6.7.8,Vendor A,Alpha report," +
                                              ago(1, 2) +
                                              ",US,High\n"
                                              "sha256,e3b0c442,Vendor A,Alpha report," +
                                              ago(1, 2) +
                                              ",US,High\n"
                                              "md5,d41d8cd9,JP CERT,日本語の報告," +
                                              ago(2, 2) + ",,\n")));
}

// Dropping iocs makes the query fail. The file keeps its old text, so it is not opened for writing
// before the query succeeds.
TEST_F(SeededStore, AFailingQueryLeavesAnExistingFileUntouched) {
  const auto path = dir.path() / "keep.csv";
  std::ofstream(path) << "precious\n";
  ASSERT_TRUE(db.exec("DROP TABLE iocs"));
  const auto result = run_export_iocs(ctx, {.out = path.string(), .limit = 10, .include_junk = false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no such table: iocs");
  EXPECT_EQ(test::read_text(path), "precious\n");
  EXPECT_EQ(out.str(), "");
}

// The message names the file, and the system's own error text is kept as the single cause.
TEST_F(SeededStore, ExportToAMissingFolderFailsWithTheSystemError) {
  const auto path = dir.path() / "missing" / "items.csv";
  const auto result = run_export(ctx, {.out = path.string(), .limit = 10, .include_junk = false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "creating file " + path.string());
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(out.str(), "");
}

// Unlike run_export, this file carries first_seen_at and no summary. The three-day window keeps
// only the one- and two-day-old items.
TEST_F(SeededStore, RecentItemsCsvCarriesFirstSeenAndHonoursTheWindow) {
  const auto path = dir.path() / "recent.csv";
  ASSERT_TRUE(export_recent_items_csv(db, path, 100000, false, 3));
  EXPECT_EQ(test::read_text(path), "published_at,first_seen_at,source,title,author,country,confidence,item_url\n" +
                                       ago(1, 2) + "," + ago(1, 2) +
                                       ",Vendor A,Alpha report,Ann,US,High,https://a.example/1\n" + ago(2, 2) + "," +
                                       ago(2, 2) + ",JP CERT,日本語の報告,,,,https://jp.example/2\n");

  // A negative window matches nothing, even with junk allowed, but the header is still written.
  ASSERT_TRUE(export_recent_items_csv(db, path, 100000, true, -3));
  EXPECT_EQ(test::read_text(path), "published_at,first_seen_at,source,title,author,country,confidence,item_url\n");
}

// A one-day window with junk allowed holds only the junk item's IP. The CSV and the document must
// report that same IOC.
TEST_F(SeededStore, RecentIocsCsvAndDocumentAgree) {
  const auto path = dir.path() / "recent_iocs.csv";
  ASSERT_TRUE(export_recent_iocs_csv(db, path, 100000, true, 1));
  EXPECT_EQ(sorted_lines(test::read_text(path)),
            sorted_lines("type,value,source,title,published_at,country,confidence\n"
                         "ip,9.9.9.9,Vendor A,Junk item," +
                         ago(0, 1) + ",,\n"));

  const auto document = recent_iocs_json(db, true, 1, 100000);
  ASSERT_TRUE(document);
  // dump writes keys in alphabetical order. Country and confidence do not appear.
  EXPECT_EQ(document->dump(), R"({"iocs":[{"published_at":")" + ago(0, 1) +
                                  R"(","source":"Vendor A","title":"Junk item","type":"ip","value":"9.9.9.9"}]})");

  const auto without_junk = recent_iocs_json(db, false, 1, 100000);
  ASSERT_TRUE(without_junk);
  // Without junk the same window is empty, giving an empty array.
  EXPECT_EQ(without_junk->dump(), R"({"iocs":[]})");
}

// The new item has no title and no published time, so both appear as "". Its domain IOC is skipped
// by the type filter.
TEST_F(SeededStore, RecentIocsDocumentWritesNullsAsEmptyStrings) {
  const auto item = add_item({"Src", "https://n.example", {}, {}, {}, ago(0, -1), 0, {}, {}, {}});
  add_ioc(item, "md5", "0123");
  add_ioc(item, "domain", "skipped.example");
  const auto document = recent_iocs_json(db, false, 0, 10);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->dump(),
            R"({"iocs":[{"published_at":"","source":"Src","title":"","type":"md5","value":"0123"}]})");
}

} // namespace
} // namespace cti::store::testing
