/*
 * Runs the rule and export commands against a store whose schema SetUp creates in process, with
 * rows seeded through the fixture's SQL helpers. Each helper opens its own connection and closes
 * it before the program runs, so the child process sees committed data. The tests cover the day
 * window of backfill-tags and its refusal of out-of-range values, the ingest of rule files and the
 * extraction of indicators from them, and how export-stix creates the exports folder that the CSV
 * export needs.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;

class RuleCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    // Creates the tables directly, so no earlier program run is needed.
    ASSERT_TRUE(db::init_schema(db));
  }

  void exec(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    ASSERT_TRUE(db.exec(sql)) << sql;
  }

  // Gives -1 when the query fails or yields no row, a value no COUNT can return.
  std::int64_t count(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    return db.query_row(sql, [](db::Stmt& s) { return s.get_int(0); }).value_or(-1);
  }

  // Gives an empty text when the query fails or yields no row.
  std::string text(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    return db.query_row(sql, [](db::Stmt& s) { return s.get_text(0); }).value_or("");
  }

  Sandbox sandbox_;
};

TEST_F(RuleCommands, BackfillTagsTakesItsWindowFromDaysAndRefusesOneOutOfRange) {
  exec("INSERT INTO items(source, source_url, item_url, content, published_at) VALUES "
       "('s', 's', 'u1', 'xworm and CVE-2024-1234', datetime('now', '-2 days')), "
       "('s', 's', 'u2', 'Cyber-Loader', datetime('now', '-20 days'))");

  // Both values are too large for DAYS, the second being the largest int64. Each must exit 1, and
  // the message must echo the value as given.
  for (const std::string days : {"99999999999", "9223372036854775807"}) {
    const RunResult refused = sandbox_.run({"backfill-tags", days});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.err.ends_with("\nError: DAYS out of range: " + days + "\n")) << refused.err;
  }
  // "--" lets "-3" reach the parser as a value rather than an option. It must fail too, and none
  // of the refused runs may insert a tag.
  const RunResult negative = sandbox_.run({"backfill-tags", "--", "-3"});
  EXPECT_NE(negative.exit_code, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_cves") + count("SELECT COUNT(*) FROM item_malware"), 0);

  // The count is of new rows. The default window reaches only the 2-day-old item, giving its CVE
  // and malware rows (2). A 30-day window adds the 20-day-old item's one row. 700000 days finds
  // nothing new, so 0.
  EXPECT_EQ(sandbox_.run({"backfill-tags"}).out, "Backfill complete. Inserted/ignored 2 rows.\n");
  EXPECT_EQ(sandbox_.run({"backfill-tags", "30"}).out, "Backfill complete. Inserted/ignored 1 rows.\n");
  EXPECT_EQ(sandbox_.run({"backfill-tags", "700000"}).out, "Backfill complete. Inserted/ignored 0 rows.\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_malware WHERE family IN ('Xworm', 'Cyber-Loader')"), 2);
}

TEST_F(RuleCommands, IngestOtherThenExtractIocsFromTheRules) {
  // Of the program, library, field and script names, the address that is none and the digest of
  // empty content, only the domain and the address are indicators.
  sandbox_.write_file("rules/a.yar", "rule a { strings: $s = \"evil-update.com\" $d = \"vcruntime140.dll\" "
                                     "$h = \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\" "
                                     "condition: any of them }");
  // CRLF line ends and a subfolder: the ingest looks into subfolders, and the rule text keeps its
  // "\r".
  sandbox_.write_file("rules/sub/b.yml", "detection:\r\n"
                                         "  selection:\r\n"
                                         "    ParentImage|endswith: '\\cmd.exe'\r\n"
                                         "    Image|endswith: ['\\rundll32.exe', '\\vssadmin.exe']\r\n"
                                         "    dns.query|endswith: '.evil-update.com'\r\n"
                                         "    CommandLine|contains: 'http://45.33.2.1/gate.php'\r\n"
                                         "    DestinationIp: 999.1.1.1\r\n");

  RunResult run = sandbox_.run({"ingest-other", "--dir", "rules", "--kind", "yara"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Both files are counted under the kind given, the .yml in the subfolder included. A missing
  // folder is no error and ingests 0 rules.
  EXPECT_EQ(run.out, "[+] Ingested 2 yara rules from rules\n");
  EXPECT_EQ(sandbox_.run({"ingest-other", "--dir", "nowhere", "--kind", "kql"}).out,
            "[+] Ingested 0 kql rules from nowhere\n");

  run = sandbox_.run({"extract-iocs-from-rules"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[+] Extracted 3 IOCs from rules\n");
  EXPECT_EQ(text("SELECT group_concat(type || ' ' || value, ';') FROM (SELECT type, value FROM iocs ORDER BY id)"),
            "domain evil-update.com;ip 45.33.2.1;url http://45.33.2.1/gate.php");
  // A second extraction finds only values already stored and adds nothing.
  EXPECT_EQ(sandbox_.run({"extract-iocs-from-rules"}).out, "[+] Extracted 0 IOCs from rules\n");

  // The literal is split so that the \x7F escape does not take in the hex digit that follows. The
  // explicit length 6 keeps every byte of this invalid UTF-8.
  sandbox_.write_file("bad/c.bin", std::string("\x7F"
                                               "ELF\xFF\xFE",
                                               6));
  run = sandbox_.run({"ingest-other", "--dir", "bad", "--kind", "yara"});
  // One unreadable file fails the whole ingest with exit 1, and the message names its path.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.ends_with("\nError: stream did not contain valid UTF-8: bad/c.bin\n")) << run.err;
}

TEST_F(RuleCommands, ExportStixMakesTheExportsFolderThatTheCsvExportNeeds) {
  exec("INSERT INTO items(source, source_url, item_url) VALUES ('s', 's', 'u1');"
       "INSERT INTO iocs(item_id, type, value) VALUES (1, 'domain', 'evil.example');"
       "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits) VALUES ('evil.example', 'domain', 9, 12)");

  // Before any STIX export, the CSV export fails because it does not create the exports folder,
  // and it leaves no folder behind.
  RunResult run = sandbox_.run({"export-iocs-csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(
      run.err.ends_with("\nError: cannot create exports/iocs.csv\n\nCaused by:\n    No such file or directory\n"))
      << run.err;
  EXPECT_FALSE(fs::exists(sandbox_.dir() / "exports"));

  // export-stix creates exports/ itself, after which the CSV export can write there.
  run = sandbox_.run({"export-stix"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[+] Exported STIX 2.1 bundle: exports/iocs_stix.json\n");
  EXPECT_NE(sandbox_.read_file("exports/iocs_stix.json").find("\"pattern\": \"[domain-name:value = 'evil.example']\""),
            std::string::npos);

  run = sandbox_.run({"export-iocs-csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[+] Exported IOC CSV: exports/iocs.csv\n");
  // vt_score and vt_hits come from the ioc_enrichment row with the same value; columns with
  // nothing enriched stay empty.
  EXPECT_EQ(sandbox_.read_file("exports/iocs.csv"),
            "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n"
            "domain,evil.example,9,12,,,,\n");
}

} // namespace
} // namespace cti::test
