/*
 * Runs the ioc-add and ioc-import commands in a Sandbox and checks their exit codes, their output
 * streams and the iocs rows they leave. Every test starts from a database that holds item 1, so
 * the commands have an item to attach IOCs to. The iocs helper reads the whole table back as one
 * string, and has_line matches whole lines of standard error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/db.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

class IocCommands : public ::testing::Test {
protected:
  // The first run creates the database; the test then adds item 1 to it.
  void SetUp() override {
    ASSERT_EQ(box.run({"stats"}).exit_code, 0);
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(
        db.execute("INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1')"));
  }

  // Renders each row as "item_id type value" in id order and joins the rows with ';'. IFNULL turns
  // the NULL that group_concat gives on an empty table into "", so an empty table compares equal
  // to an empty string.
  std::string iocs() {
    auto db = db::Db::open(box.db_path().string()).value();
    return db
        .query_row("SELECT IFNULL(group_concat(row, ';'), '') FROM "
                   "(SELECT item_id || ' ' || type || ' ' || value AS row FROM iocs ORDER BY id)",
                   [](db::Stmt& stmt) { return stmt.get_text(0); })
        .value();
  }

  // The leading newline lets the first line match, and the trailing one requires the whole line.
  // So "Inserted 1 IOC(s) for item_id=1" is not found inside "... item_id=12". A last line that
  // has no newline never matches.
  static bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }

  Sandbox box;
};

TEST_F(IocCommands, AddStoresTheRefangedValueAndReportsOnStandardError) {
  const RunResult first = box.run({"ioc-add", "hxxp://evil[.]com/x", "url", "1"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(has_line(first.err, "Inserted 1 IOC(s) for item_id=1")) << first.err;
  EXPECT_EQ(iocs(), "1 url http://evil.com/x");

  // Adding the same value again stores nothing: the report says 0 and the table keeps its single
  // row.
  const RunResult again = box.run({"ioc-add", "hxxp://evil[.]com/x", "url", "1"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_TRUE(has_line(again.err, "Inserted 0 IOC(s) for item_id=1")) << again.err;
  EXPECT_EQ(iocs(), "1 url http://evil.com/x");
}

TEST_F(IocCommands, AddWithoutAnItemEndsWellButAnUnknownItemFails) {
  // A lone number after the value is the type, so the item id is still missing.
  const RunResult no_item = box.run({"ioc-add", "1.2.3.4", "5"});
  EXPECT_EQ(no_item.exit_code, 0);
  EXPECT_EQ(no_item.out, "");
  EXPECT_TRUE(has_line(no_item.err, "--item-id is required for IocAdd")) << no_item.err;

  // Item 99 does not exist, so the run fails with exit code 1 and no row is stored.
  const RunResult unknown = box.run({"ioc-add", "1.2.3.4", "ip", "99"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(has_line(unknown.err, "Error: FOREIGN KEY constraint failed: no item with item_id=99")) << unknown.err;
  EXPECT_EQ(iocs(), "");
}

TEST_F(IocCommands, ImportNamesTheFileAsTyped) {
  TempDir work;
  // Binary mode writes the '\n' endings unchanged. The temporary stream is closed, and the file
  // flushed, at the end of the statement.
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(work.path() / name, std::ios::binary) << content;
  };
  write("comments.txt", "# nothing here\n\n   # still nothing\n");
  write("iocs.txt", "# campaign\n8.8.8.8\nevil[.]org\nd41d8cd98f00b204e9800998ecf8427e\n");

  const RunResult comments = box.run({"ioc-import", "comments.txt", "1"}, {}, work.path());
  EXPECT_EQ(comments.exit_code, 0) << comments.err;
  EXPECT_EQ(comments.out, "");
  EXPECT_TRUE(has_line(comments.err, "No valid IOCs found in file comments.txt")) << comments.err;

  // The count of 3 shows that the comment line is skipped. The report names the file exactly as
  // typed, "./" included.
  const RunResult imported = box.run({"ioc-import", "./iocs.txt", "1"}, {}, work.path());
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "");
  EXPECT_TRUE(has_line(imported.err, "Inserted 3 IOC(s) from ./iocs.txt for item_id=1")) << imported.err;
  EXPECT_EQ(iocs(), "1 ip 8.8.8.8;1 domain evil.org;1 md5 d41d8cd98f00b204e9800998ecf8427e");

  const RunResult missing = box.run({"ioc-import", "missing.txt", "1"}, {}, work.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(has_line(missing.err, "Error: No such file or directory: missing.txt")) << missing.err;
}

} // namespace
} // namespace cti::test
