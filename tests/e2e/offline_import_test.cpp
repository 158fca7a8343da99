/*
 * Tests the offline importers through a Sandbox: ingest-stix for STIX bundles, bulk-import-iocs
 * for plain and CSV IOC files, ioc-import, and an export-stix round trip. They check the reports,
 * the exit codes and the items, iocs and tags rows left behind. The rows helper turns any query
 * into strings, so whole tables compare as vectors, and reports matches an "Error: " line in
 * standard error. Inputs that are refused must end with exit code 1, empty standard output and no
 * stored item.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "db/db.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;

// The bundle's full path appears word for word in the imported item's content, so expectations are
// built from k_edge_bundle.string().
const fs::path k_edge_bundle = fs::path(CTI_FIXTURES_DIR) / "stix" / "edge_cases.json";

class OfflineImport : public ::testing::Test {
protected:
  // The rows of `sql`, each row's columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    auto db = db::Db::open(box.db_path().string()).value();
    auto stmt = db.prepare(sql).value();
    std::vector<std::string> found;
    while (stmt.step().value()) {
      std::string row;
      for (int i = 0; i < stmt.column_count(); ++i) {
        // The value is read according to its column type. NULL becomes the word NULL, integers are
        // printed in decimal, and every other type, reals included, is read as text.
        const int type = stmt.column_type(i);
        row += i ? "|" : "";
        row += type == SQLITE_NULL      ? "NULL"
               : type == SQLITE_INTEGER ? std::to_string(stmt.get_int(i).value())
                                        : stmt.get_text(i).value();
      }
      found.push_back(row);
    }
    return found;
  }

  std::vector<std::string> iocs() { return rows("SELECT type, value FROM iocs ORDER BY id"); }

  // True when `err` holds the error report that starts with "Error: " + `message`.
  static bool reports(const std::string& err, const std::string& message) {
    // The message must sit between two newlines. A message that itself holds line breaks, such as
    // "...\n\nCaused by:", therefore matches only when further text follows on a new line.
    return ("\n" + err).find("\nError: " + message + "\n") != std::string::npos;
  }

  Sandbox box;
};

TEST_F(OfflineImport, StixBundleBecomesOneItemWithItsTagsAndIocs) {
  const RunResult first = box.run({"ingest-stix", k_edge_bundle.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "[+] STIX import OK: item_id=1 indicators_seen=9 iocs_inserted=6 tags_linked=10\n");

  const auto items = rows("SELECT source, source_url, item_url, title, author, is_junk, country, confidence, "
                          "content, summary FROM items");
  // The item URL is keyed by the bundle id and the title by the file name alone. The content
  // records the id and the path as passed. Author, country, confidence and summary stay NULL, and
  // is_junk is 0.
  EXPECT_EQ(items, std::vector<std::string>{
                       "STIX Import|file://local|stix://bundle/bundle--5d0092c5-5f74-4287-9642-33f4c354e56d|"
                       "STIX Import: edge_cases.json|NULL|0|NULL|NULL|Imported STIX bundle.\n\n"
                       "bundle_id: bundle--5d0092c5-5f74-4287-9642-33f4c354e56d\nfile: " +
                       k_edge_bundle.string() + "\n|NULL"});
  // The values keep the case they have in the bundle, so C2.EVIL.EXAMPLE and the upper-case hashes
  // are not lowercased here, unlike in the IOC file import below.
  EXPECT_EQ(iocs(), (std::vector<std::string>{
                        "ip|198.51.100.7",
                        "domain|C2.EVIL.EXAMPLE",
                        "sha256|9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                        "md5|5d41402abc4b2a76b9719d911017c592",
                        "sha1|AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D",
                        "url|http://evil.example/dl?id=1",
                        "cve|cve-2021-44228",
                    }));
  // Tags are ordered by tag id. The bare "custom|tool:", with nothing after the colon, is expected
  // as a tag of its own.
  EXPECT_EQ(rows("SELECT t.kind, t.name FROM item_tags l JOIN tags t ON t.id = l.tag_id ORDER BY t.id"),
            (std::vector<std::string>{"cve|cve-2021-44228", "custom|vuln:CVE-2021-1", "custom|vuln:Log4Shell",
                                      "custom|T1059.001", "custom|TA0002", "malware|Sofacy", "actor|APT29",
                                      "custom|tool:", "custom|tool:Mimikatz", "custom|campaign:Operation X"}));
  // One import time, RFC 3339 in UTC, in every time column.
  const auto times = rows("SELECT DISTINCT t FROM (SELECT ingested_at AS t FROM items UNION ALL "
                          "SELECT published_at FROM items UNION ALL SELECT first_seen_at FROM items UNION ALL "
                          "SELECT first_seen_at FROM iocs UNION ALL SELECT ingested_at FROM iocs)");
  // Exactly one distinct value across all five columns means one import time is stamped
  // everywhere, written with a "+00:00" offset.
  ASSERT_EQ(times.size(), 1u);
  EXPECT_TRUE(times[0].ends_with("+00:00")) << times[0];

  // Re-importing reuses item 1 and adds no IOC or tag link, though the 9 indicators are still
  // counted.
  const RunResult again = box.run({"ingest-stix", k_edge_bundle.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "[+] STIX import OK: item_id=1 indicators_seen=9 iocs_inserted=0 tags_linked=0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"1"});
  EXPECT_EQ(iocs().size(), 7u);
}

TEST_F(OfflineImport, StixFailuresEndWithTheirErrorAndLeaveNoItem) {
  // Each file must fail at the step its error names. The lone 0xE9 byte is not UTF-8, so it fails
  // at reading. Non-JSON text, a repeated "id" key and a missing "type" fail at parsing. "Bundle"
  // parses but fails the exact-case type check.
  const struct {
    std::string name;
    std::string content;
    std::string error;
  } cases[] = {
      {"latin1.json", "{\"type\":\"bundle\",\"id\":\"caf\xE9\"}", "read STIX file: latin1.json"},
      {"text.json", "not json", "parse STIX JSON: text.json"},
      {"twice.json", R"({"type":"bundle","id":"a","id":"b"})", "parse STIX JSON: twice.json"},
      {"untyped.json", R"({"id":"bundle--1","objects":[]})", "parse STIX JSON: untyped.json"},
      {"capital.json", R"({"type":"Bundle","id":"bundle--1"})", "Not a STIX bundle (type != bundle): capital.json"},
  };
  for (const auto& c : cases) {
    box.write_file(c.name, c.content);
    const RunResult result = box.run({"ingest-stix", c.name});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_TRUE(reports(result.err, c.error)) << c.name << ": " << result.err;
  }
  // A file that does not exist also fails at reading, and its report continues after a blank line
  // with a "Caused by:" section.
  const RunResult missing = box.run({"ingest-stix", "missing.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(reports(missing.err, "read STIX file: missing.json\n\nCaused by:")) << missing.err;
  EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"0"});
}

TEST_F(OfflineImport, BundlesWithoutIdAreKeyedByThePathAsWritten) {
  box.write_file("in/no id.json", R"({"type":"bundle","objects":[{"type":"malware","name":"X"}]})");
  box.write_file("empty-id.json", R"({"type":"bundle","id":""})");
  const std::string absolute = (box.dir() / "in" / "no id.json").string();
  for (const std::string& path : {std::string("in/no id.json"), absolute, std::string("empty-id.json")}) {
    const RunResult result = box.run({"ingest-stix", path, "--source", "Mine", "--source-url", "https://mine/"});
    EXPECT_EQ(result.exit_code, 0) << path << ": " << result.err;
  }
  std::string sanitized_absolute;
  // Builds the expected key with that same rule, so "bundle:/d/x y.json" becomes
  // "bundle:_d_x_y_json".
  for (const char c : "bundle:" + absolute) {
    sanitized_absolute += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' ? c : '_';
  }
  EXPECT_EQ(
      rows("SELECT item_url, title, source, source_url FROM items ORDER BY id"),
      (std::vector<std::string>{"stix://bundle/bundle:in_no_id_json|STIX Import: no id.json|Mine|https://mine/",
                                "stix://bundle/" + sanitized_absolute + "|STIX Import: no id.json|Mine|https://mine/",
                                "stix://bundle/|STIX Import: empty-id.json|Mine|https://mine/"}));
}

TEST_F(OfflineImport, IocFileInPlainModeGuessesEveryLine) {
  box.write_file("plain.txt", "# exported by hand\n"
                              "1.2.3.4\n1.2.3.999\n1.2.3.4.\n01.002.3.4\n"
                              "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n"
                              "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                              "Analyst@Example.ORG\nanalyst@localhost\n"
                              "CVE-2021-44228\ncve-2021-44229\nCve-2021-44230\n"
                              "hxxp://evil[.]example/x\nevil[.]example\nHTTP://Evil.example/x\n"
                              "\"quoted.example\"\r\n'single.example'\n"
                              "1.2.3.4,ip\n");
  const RunResult result = box.run({"bulk-import-iocs", "plain.txt"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The comment line is not counted, and every value line gets some type ("other" at worst), so 17
  // lines are seen and 17 stored.
  EXPECT_EQ(result.out, "[+] IOC import OK: item_id=1 lines_seen=17 inserted=17 skipped=0\n");
  // The guesses are these. Out-of-range or dotted-end addresses fall back to domain, and leading
  // zeros still count as ip. Hashes and emails are lowercased, and only an all-upper or all-lower
  // "cve" prefix counts as cve. A defanged URL becomes other. Quotes and the CR are stripped, and
  // the comma is not split.
  EXPECT_EQ(iocs(), (std::vector<std::string>{
                        "ip|1.2.3.4", "domain|1.2.3.999", "domain|1.2.3.4.", "ip|01.002.3.4",
                        "sha256|9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                        "other|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "email|analyst@example.org",
                        "other|analyst@localhost", "cve|CVE-2021-44228", "cve|cve-2021-44229", "other|Cve-2021-44230",
                        "other|hxxp://evil[.]example/x", "domain|evil[.]example", "other|HTTP://Evil.example/x",
                        "domain|quoted.example", "domain|single.example", "domain|1.2.3.4,ip"}));
  EXPECT_EQ(rows("SELECT source, source_url, item_url, title, confidence, content FROM items"),
            std::vector<std::string>{"IOC Import|file://local|iocs://import/plain_txt|IOC Import: plain.txt|NULL|"
                                     "Imported IOC file.\n\nfile: plain.txt\nsource_url: file://local\n"});

  // The second run skips all 17 lines, since each is already stored for this item.
  const RunResult again = box.run({"bulk-import-iocs", "plain.txt"});
  EXPECT_EQ(again.out, "[+] IOC import OK: item_id=1 lines_seen=17 inserted=0 skipped=17\n");
}

TEST_F(OfflineImport, IocFileInCsvModeKeepsTheTypeColumn) {
  box.write_file("a/feed.csv", "Type,Value\n"
                               "ip,1.2.3.4\n1.2.3.4,ip\n,Evil.Example\n"
                               "SHA256,9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n"
                               "type,value\n# note\nurl,\"http://x.example/\"\ndomain,\"\"\n\n"
                               "ip,1.2.3.4\n");
  const RunResult result = box.run({"bulk-import-iocs", "a/feed.csv", "--source", "Team", "--source-url", "s3://b"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "[+] IOC import OK: item_id=1 lines_seen=8 inserted=7 skipped=1\n");
  // Type cells are stored as written, even "ip" in the value column or "SHA256" in upper case. An
  // empty type cell is guessed, giving a lowercased domain. A line without a comma, such as "#
  // note", becomes other, and the quotes around the URL are removed.
  EXPECT_EQ(iocs(), (std::vector<std::string>{"ip|1.2.3.4", "1.2.3.4|ip", "domain|evil.example",
                                              "SHA256|9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                                              "type|value", "other|# note", "url|http://x.example/"}));

  // The file name alone keys the item: a file of that name elsewhere joins it.
  box.write_file("b/feed.csv", "");
  const RunResult other = box.run({"bulk-import-iocs", "b/feed.csv"});
  EXPECT_EQ(other.out, "[+] IOC import OK: item_id=1 lines_seen=0 inserted=0 skipped=0\n");
  // The joined item keeps the first run's path and source_url, because the empty second run did
  // not rewrite them.
  EXPECT_EQ(
      rows("SELECT title, content FROM items"),
      std::vector<std::string>{"IOC Import: feed.csv|Imported IOC file.\n\nfile: a/feed.csv\nsource_url: s3://b\n"});

  const RunResult missing = box.run({"bulk-import-iocs", "c/feed.csv"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(reports(missing.err, "read IOC file: c/feed.csv")) << missing.err;
}

// Files saved by editors that begin them with a byte-order mark: the mark is no part of the first
// value, nor of a CSV header.
TEST_F(OfflineImport, ImportsSkipALeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  box.write_file("plain.txt", bom + "1.2.3.4\r\n");
  box.write_file("feed.csv", bom + "type,value\nip,5.6.7.8\n");
  box.write_file("manual.txt", bom + "9.9.9.9\n");
  box.write_file("bundle.json",
                 bom + R"({"type":"bundle","id":"bundle--bom","objects":[{"type":"malware","name":"M"}]})");
  EXPECT_EQ(box.run({"bulk-import-iocs", "plain.txt"}).out,
            "[+] IOC import OK: item_id=1 lines_seen=1 inserted=1 skipped=0\n");
  EXPECT_EQ(box.run({"bulk-import-iocs", "feed.csv"}).out,
            "[+] IOC import OK: item_id=2 lines_seen=1 inserted=1 skipped=0\n");
  EXPECT_EQ(box.run({"ioc-import", "manual.txt", "1"}).exit_code, 0);
  EXPECT_EQ(box.run({"ingest-stix", "bundle.json"}).out,
            "[+] STIX import OK: item_id=3 indicators_seen=0 iocs_inserted=0 tags_linked=1\n");
  EXPECT_EQ(iocs(), (std::vector<std::string>{"ip|1.2.3.4", "ip|5.6.7.8", "ip|9.9.9.9"}));
}

// Inputs that would take all memory or wait for ever are refused up front or at their bound,
// with the file named, and leave nothing stored.
TEST_F(OfflineImport, HostileFilesEndWithAnErrorNamingThemAndLeaveNothing) {
  using namespace std::string_literals;
  // Opening a FIFO for reading blocks until a writer appears, so the import has to refuse the pipe
  // before waiting on it.
  const fs::path fifo = box.dir() / "nobody.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  box.write_file("long.txt", "1.2.3.4\n" + std::string((1 << 20) + 1, 'a') + "\n5.6.7.8\n");
  box.write_file("nul.json", R"({"type":"bundle","objects":[{"type":"malware","name":"Emo\u0000tet"}]})");
  // The s suffix keeps the embedded NUL in the std::string, since a plain literal would end at it.
  box.write_file("nul.txt", "1.2.3.4\n5.6.7.8\0evil\n"s);
  box.write_file("nul-manual.txt", "# no item 1: an IOC before the NUL would fail first\n5.6.7.8\0evil\n"s);
  // ioc-import reports without the "read ... file:" context that the other two commands add, and
  // /dev/zero is refused as a character device.
  const struct {
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {{"ingest-stix", "/dev/zero"},
       "Error: read STIX file: /dev/zero\n\nCaused by:\n    /dev/zero is a character device, not a file\n"},
      {{"ioc-import", "/dev/zero", "1"}, "Error: /dev/zero is a character device, not a file\n"},
      {{"bulk-import-iocs", "nobody.fifo"},
       "Error: read IOC file: nobody.fifo\n\nCaused by:\n    nobody.fifo is a pipe with no writer\n"},
      {{"bulk-import-iocs", "long.txt"},
       "Error: read IOC file: long.txt\n\nCaused by:\n    line 2 of long.txt is longer than 1048576 bytes\n"},
      {{"ingest-stix", "nul.json"},
       "Error: parse STIX JSON: nul.json\n\nCaused by:\n    invalid string: NUL character (\\u0000) is not allowed\n"},
      {{"bulk-import-iocs", "nul.txt"},
       "Error: read IOC file: nul.txt\n\nCaused by:\n    line 2 of nul.txt: NUL character is not allowed\n"},
      {{"ioc-import", "nul-manual.txt", "1"}, "Error: line 2 of nul-manual.txt: NUL character is not allowed\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = box.run(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.args[1];
    EXPECT_EQ(result.out, "") << c.args[1];
    EXPECT_TRUE(result.err.ends_with("\n" + c.report)) << result.err;
  }
  EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT count(*) FROM tags"), std::vector<std::string>{"0"});
}

TEST_F(OfflineImport, ExportedStixBundleImportsBackTheValuesItCarries) {
  // The stats run creates the database. The braces below end the seeding connection's scope before
  // the program runs again.
  ASSERT_EQ(box.run({"stats"}).exit_code, 0);
  {
    auto db = db::Db::open(box.db_path().string()).value();
    // Each seeded IOC gets an ioc_enrichment row with vt_score 50 and vt_hits 10, matched by value
    // and type.
    ASSERT_TRUE(db.exec(R"sql(
      INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1');
      INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES
        (1, 'ip', '198.51.100.7', '2024-05-01T00:00:00+00:00'),
        (1, 'domain', 'evil.example', NULL),
        (1, 'url', 'http://evil.example/dl?id=1', NULL),
        (1, 'md5', '5D41402ABC4B2A76B9719D911017C592', NULL),
        (1, 'sha1', 'aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d', NULL),
        (1, 'sha256', '9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08', NULL),
        (1, 'email', 'ops@evil.example', NULL),
        (1, 'cve', 'CVE-2021-44228', NULL),
        (1, 'ip', '2001:db8::1', NULL);
      INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits)
        SELECT value, type, 50, 10 FROM iocs;
    )sql"))
        << db.last_error().message;
  }
  const RunResult exported = box.run({"export-stix", "--out", "exports/round.json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const RunResult imported = box.run({"ingest-stix", "exports/round.json"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_TRUE(imported.out.starts_with("[+] STIX import OK: item_id=2 ")) << imported.out;

  // The order of the imported rows is not fixed, so they are sorted before the comparison.
  auto back = rows("SELECT type, value FROM iocs WHERE item_id = 2");
  std::sort(back.begin(), back.end());
  // Six of the nine seeded values come back, with their hashes lowercased. The email, CVE and IPv6
  // rows are not among them.
  EXPECT_EQ(back, (std::vector<std::string>{
                      "domain|evil.example",
                      "ip|198.51.100.7",
                      "md5|5d41402abc4b2a76b9719d911017c592",
                      "sha1|aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d",
                      "sha256|9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                      "url|http://evil.example/dl?id=1",
                  }));
}

} // namespace
} // namespace cti::test
