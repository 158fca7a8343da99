/*
 * Tests the manual ways indicators get stored: insert_iocs writes parsed values for one item,
 * run_ioc_add takes one value from arguments, and run_ioc_import reads one value per line from a
 * file. A fixture opens a fresh database in a temporary directory, creates the schema and one
 * item, and points a Context at string streams so each test can read what the commands wrote.
 * Tests compare the rows of the iocs table, the text on the error stream, and the message of a
 * failed result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "ioc/commands.hpp"
#include "ioc/insert.hpp"
#include "sandbox.hpp"

namespace cti::ioc {
namespace {

// A database with the main schema and one item, and a Context whose streams the test reads.
class ManualIocs : public ::testing::Test {
protected:
  // The Context refers to db, out and err, which are declared before ctx and so are built first;
  // declaring ctx above them would hand it members not yet constructed.
  ManualIocs()
      : db(db::Db::open((dir.path() / "ti.db").string()).value()),
        ctx{.out = out, .err = err, .db_path = (dir.path() / "ti.db").string(), .db = &db, .feeds = {}, .sources = {}} {
    EXPECT_TRUE(db::init_schema(db));
    EXPECT_TRUE(
        db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')"));
    // The only item row; item + 1 and item + 7 name no row, so inserts against them trip the
    // foreign key.
    item = db.last_insert_rowid();
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out_rows;
    // Rows come back in insertion order as "item_id type value", so a skipped duplicate shows by
    // its absence.
    auto stmt = db.prepare("SELECT item_id || ' ' || type || ' ' || value FROM iocs ORDER BY id").value();
    while (stmt.step().value()) {
      out_rows.push_back(stmt.get_text(0).value());
    }
    return out_rows;
  }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir.path() / name;
    // Binary mode writes the bytes as given, so the "\r\n" ending, the lone 0xE9 and the NUL reach
    // the file unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string row(const std::string& type, const std::string& value) {
    return std::to_string(item) + " " + type + " " + value;
  }

  test::TempDir dir;
  db::Db db;
  std::ostringstream out;
  std::ostringstream err;
  core::Context ctx;
  std::int64_t item = 0;
};

TEST_F(ManualIocs, InsertCountsNewRowsAndStampsThemAlike) {
  const std::vector<ParsedIoc> iocs = {{"1.2.3.4", "ip"}, {"evil.com", "domain"}, {"1.2.3.4", "ip"}};
  EXPECT_EQ(insert_iocs(db, item, iocs), 2u);
  EXPECT_EQ(insert_iocs(db, item, iocs), 0u);
  EXPECT_EQ(insert_iocs(db, item, {}), 0u);
  EXPECT_EQ(rows(), (std::vector<std::string>{row("ip", "1.2.3.4"), row("domain", "evil.com")}));
  const auto stamps =
      db.query_row("SELECT COUNT(DISTINCT first_seen_at) || ' ' || SUM(first_seen_at = ingested_at) || ' ' || "
                   "MIN(first_seen_at LIKE '%+00:00') FROM iocs",
                   [](db::Stmt& stmt) { return stmt.get_text(0); });
  // "1 2 1" means one first_seen_at shared by both rows, ingested_at equal to it on both, and
  // every stamp ending in "+00:00".
  EXPECT_EQ(stamps, "1 2 1");
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(ManualIocs, AFailedRowLeavesNothingOfTheCall) {
  // The trigger aborts only the third row; the empty table afterwards shows the first two were
  // undone with it.
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON iocs WHEN NEW.value = 'boom' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const auto failed = insert_iocs(db, item, {{"1.2.3.4", "ip"}, {"evil.com", "domain"}, {"boom", "domain"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(db.in_transaction());

  const auto missing_item = insert_iocs(db, item + 1, {{"1.2.3.4", "ip"}});
  ASSERT_FALSE(missing_item);
  EXPECT_EQ(missing_item.error().message, "FOREIGN KEY constraint failed");
  EXPECT_TRUE(rows().empty());
}

TEST_F(ManualIocs, IocAddReportsOnStandardError) {
  struct Case {
    core::IocAddArgs args;
    std::string message;
  };
  // A repeat inserts 0, the type "IP" in capitals is accepted, and with no type "evil[.]org" is
  // refanged and stored as a domain.
  const Case cases[] = {
      {{"hxxp://evil[.]com/x", "url", item}, "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
      {{"hxxp://evil[.]com/x", "url", item}, "Inserted 0 IOC(s) for item_id=" + std::to_string(item) + "\n"},
      {{"1.2.3.4", "IP", item}, "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
      {{"evil[.]org", std::nullopt, item}, "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
      {{"1.2.3.4", "madeup", item}, "No valid IOC found in input.\n"}, // "1.2.3.4, madeup" matches nothing
      {{"5.6.7.8", "ip", std::nullopt}, "--item-id is required for IocAdd\n"},
  };
  for (const auto& c : cases) {
    err.str("");
    // Every case returns success, even those that store nothing; the outcome shows only on the
    // error stream.
    ASSERT_TRUE(run_ioc_add(ctx, c.args)) << c.args.value;
    EXPECT_EQ(err.str(), c.message) << c.args.value;
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(rows(), (std::vector<std::string>{row("url", "http://evil.com/x"), row("ip", "1.2.3.4"),
                                              row("domain", "evil.org")}));
}

TEST_F(ManualIocs, IocAddForAMissingItemFailsAndStoresNothing) {
  const auto result = run_ioc_add(ctx, {"1.2.3.4", "ip", item + 7});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "FOREIGN KEY constraint failed: no item with item_id=" + std::to_string(item + 7));
  EXPECT_TRUE(rows().empty());
}

TEST_F(ManualIocs, IocImportReadsOneValuePerLine) {
  // Six value lines, one repeating the first, give five rows; comment lines, blank lines and lines
  // of spaces are skipped, and the "\r\n" ending still yields "evil.com".
  const std::string file = write("iocs.txt", "# header\n1.2.3.4\n\n# c2\nevil[.]com\r\nbob[at]evil.com\n  \n"
                                             "# hashes\nd41d8cd98f00b204e9800998ecf8427e\nCVE-2024-1234\n1.2.3.4\n");
  ASSERT_TRUE(run_ioc_import(ctx, {file, item}));
  EXPECT_EQ(err.str(), "Inserted 5 IOC(s) from " + file + " for item_id=" + std::to_string(item) + "\n");
  EXPECT_EQ(rows().size(), 5u);

  err.str("");
  const std::string comments = write("comments.txt", "# one\n\n   # two\n");
  ASSERT_TRUE(run_ioc_import(ctx, {comments, item}));
  EXPECT_EQ(err.str(), "No valid IOCs found in file " + comments + "\n");

  err.str("");
  // The item id is checked before the file is opened, so the missing file raises no error.
  ASSERT_TRUE(run_ioc_import(ctx, {"does-not-exist.txt", std::nullopt})); // the file is not opened
  EXPECT_EQ(err.str(), "--item-id is required for IocImport\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ManualIocs, IocImportFailsOnUnreadableText) {
  const std::string missing_file = (dir.path() / "missing.txt").string();
  const auto missing = run_ioc_import(ctx, {missing_file, item});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory: " + missing_file);
  // A lone 0xE9 byte is not valid UTF-8, so the whole import fails.
  const std::string latin1_file = write("latin1.txt", "caf\xE9.com\n");
  const auto latin1 = run_ioc_import(ctx, {latin1_file, item});
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message, "stream did not contain valid UTF-8: " + latin1_file);
  using namespace std::string_literals;
  // A NUL ends the import at its line, and the lines before it are not kept.
  const std::string nul = write("nul.txt", "1.2.3.4\nevil\0.com\n"s);
  const auto with_nul = run_ioc_import(ctx, {nul, item});
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().message, "line 2 of " + nul + ": NUL character is not allowed");
  EXPECT_TRUE(rows().empty());
  // Each failure comes back only as the result's error, with nothing written to the error stream.
  EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace cti::ioc
