/*
 * Runs the store commands (retain, reset-db, tagging, artifacts, stats) as the real program
 * against a sandbox database. Each test seeds the database through the fixture, runs a command
 * through Sandbox::run, and checks the exit code and output text. It then reads rows back with
 * count, which opens its own connection after the command has exited, so seed must come before run
 * and count after it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// A sandbox whose database already holds the main schema plus `sql`.
class StoreCommands : public ::testing::Test {
protected:
  // Creates the schema before running `sql` as one batch, so the seeded inserts find their tables;
  // an empty string leaves just the schema. The ASSERTs here return only from seed, not from the
  // calling test.
  void seed(std::string_view sql) {
    auto db = db::Db::open(sandbox.db_path().string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::init_schema(*db));
    ASSERT_TRUE(db->exec(sql)) << db->last_error().message;
  }

  // Returns the first column of the first row, or -1 when the statement does not prepare, yields
  // no row or gives no integer. A real COUNT is never -1, so a broken query fails the check
  // instead of reading as 0.
  std::int64_t count(const std::string& sql) {
    auto db = db::Db::open(sandbox.db_path().string());
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt || !stmt->step().value_or(false)) {
      return -1;
    }
    return stmt->get_int(0).value_or(-1);
  }

  Sandbox sandbox;
};

// RFC 3339 text of `modifier` applied to now, as the ingest writes it.
std::string at(std::string_view modifier) {
  // Returns SQL, not a time: the expression is spliced into the INSERT so SQLite evaluates it as
  // the row is written. For example, at("-6 days") gives strftime('%Y-%m-%dT%H:%M:%S+00:00',
  // 'now', '-6 days'). The modifier goes unescaped between single quotes, so it must hold none.
  return "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '" + std::string(modifier) + "')";
}

// Ages of 6, 8 and 31 days bracket retain's cut-offs: the 6-day item is untouched, the 8-day one
// is flagged junk but keeps its IOC, and the 31-day one is deleted along with its IOC. Items 40
// and 41 have a NULL and an unparsable published_at and must stay unflagged.
TEST_F(StoreCommands, RetainAgesItemsOut) {
  seed("INSERT INTO items(id, source, source_url, item_url, published_at) VALUES"
       " (6, 's', 's', 'u6', " +
       at("-6 days") +
       "),"
       " (8, 's', 's', 'u8', " +
       at("-8 days") +
       "),"
       " (31, 's', 's', 'u31', " +
       at("-31 days") +
       "),"
       " (40, 's', 's', 'u-none', NULL),"
       " (41, 's', 's', 'u-bad', 'last week');"
       "INSERT INTO iocs(item_id, type, value) VALUES (31, 'ip', '1.1.1.1'), (8, 'ip', '2.2.2.2');");
  const auto result = sandbox.run({"retain"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(count("SELECT is_junk FROM items WHERE id = 6"), 0);
  EXPECT_EQ(count("SELECT is_junk FROM items WHERE id = 8"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = 31"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value = '1.1.1.1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value = '2.2.2.2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id IN (40, 41) AND is_junk = 0"), 2);
}

TEST_F(StoreCommands, ResetDbThenANewStart) {
  seed(R"sql(
    INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 's', 'https://old.example');
    INSERT INTO iocs(item_id, type, value) VALUES (1, 'ip', '1.1.1.1');
    INSERT INTO tags(id, name, kind) VALUES (1, 'APT1', 'actor');
    INSERT INTO item_tags(item_id, tag_id) VALUES (1, 1);
    INSERT INTO artifacts(item_id, kind, name, content) VALUES (1, 'yara', 'r', 'rule r {}');
    INSERT INTO item_cves(item_id, cve) VALUES (1, 'CVE-2024-0001');
    INSERT INTO ioc_enrichment(ioc, ioc_type) VALUES ('1.1.1.1', 'ip');
    INSERT INTO app_settings(key, value) VALUES ('theme', 'Dark');
  )sql");
  const auto reset = sandbox.run({"reset-db"});
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(reset.out, "[+] Database reset (all data removed).\n");

  // After the reset, a read on the removed item's URL still exits 0 and prints only its header.
  // The counts show item data gone, while tags, ioc_enrichment and app_settings keep one row each.
  const auto next = sandbox.run({"list-tags", "--item-url", "https://old.example"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out, "Tags for https://old.example\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_cves"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ioc_enrichment"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings"), 1);
}

// Both write commands must fail alike on a URL with no item: exit 1, empty stdout, and the no-rows
// error somewhere in stderr.
TEST_F(StoreCommands, UnknownItemUrlEndsWithNoRows) {
  seed("");
  const std::vector<std::vector<std::string>> commands = {
      {"add-tag", "--item-url", "https://nowhere.example", "--name", "X"},
      {"add-artifact", "--item-url", "https://nowhere.example", "--kind", "yara", "--content", "rule x {}"},
  };
  for (const auto& args : commands) {
    const auto result = sandbox.run(args);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_NE(result.err.find("Error: Query returned no rows: no item with item_url=https://nowhere.example\n"),
              std::string::npos)
        << result.err;
  }
}

TEST_F(StoreCommands, TagsAndArtifactsRoundTrip) {
  seed("INSERT INTO items(source, source_url, item_url, title, published_at) VALUES ('Src', 's', 'https://i.example',"
       " 'Title', " +
       at("-1 days") + ");");
  const auto tagged = sandbox.run({"add-tag", "--item-url", "https://i.example", "--name", "APT1"});
  ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
  EXPECT_EQ(tagged.out, "[+] Tagged item with APT1 (custom)\n");

  const auto added =
      sandbox.run({"add-artifact", "--item-url", "https://i.example", "--kind", "yara", "--content", "ruleé"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "[+] Artifact added: kind=yara, name=''\n");

  const auto listed = sandbox.run({"list-artifacts", "--item-url", "https://i.example"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The size is in bytes: "ruleé" is four ASCII bytes plus two for é in UTF-8, giving 6. No --name
  // was given, so the name is empty.
  EXPECT_EQ(listed.out, "Artifacts for https://i.example\n - yara: yara (6 bytes)\n");

  const auto exported = sandbox.run({"export-artifacts", "--kind", "yara", "--out", "rules.ndjson"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "[+] Exported yara artifacts to rules.ndjson\n");
  const std::string line = sandbox.read_file("rules.ndjson");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  const auto object = nlohmann::json::parse(line);
  EXPECT_EQ(line, object.dump() + "\n"); // compact
  // The seven keys, each a string, in ascending order as written.
  std::size_t last = 0;
  // Each key must sit after the previous one. The first, content, is at offset 1 just past the
  // brace, so starting last at 0 lets it pass. The contains check runs first because a missing key
  // gives npos, which would pass EXPECT_GT.
  for (const char* key : {"content", "item_url", "kind", "name", "published_at", "source", "title"}) {
    ASSERT_TRUE(object.contains(key) && object[key].is_string()) << key;
    const auto pos = line.find(fmt::format("\"{}\":", key));
    EXPECT_GT(pos, last) << key;
    last = pos;
  }
  EXPECT_EQ(object.size(), 7u);
  EXPECT_EQ(object["content"], "ruleé");
}

TEST_F(StoreCommands, StatsAsTheDesktopRunsIt) {
  seed("");
  // The database path comes from the environment instead of --db. The negative day count is
  // accepted and echoed verbatim, and an empty store reports zeros.
  const auto result = sandbox.run({"stats", "--days=-3"}, {{"CORVANE_TI_DB", sandbox.db_path().string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "[+] TI Stats (last -3 days, by ingestion time)\n"
                        " - Articles ingested: 0\n"
                        " - IOCs (from ingested articles): 0\n"
                        " - YARA rules: 0\n"
                        " - SIGMA rules: 0\n"
                        " - SNORT rules: 0\n");
}

} // namespace
} // namespace cti::test
