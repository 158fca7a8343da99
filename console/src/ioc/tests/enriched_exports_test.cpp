/*
 * Tests the STIX bundle and CSV exports of IOCs and their enrichment. The pure helpers (pattern,
 * labels, confidence, summary) are checked from tables. The EnrichedExports fixture adds items,
 * iocs and ioc_enrichment rows to an empty store, runs an export and compares the written text
 * after masking random ids and clock times. Other tests check that the bundle query reads no table
 * in full, and that a failing export writes nothing and creates no folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ioc/enriched_exports.hpp"
#include "query_plan.hpp"
#include "store/tests/store_fixture.hpp"
#include "text/regex.hpp"

namespace cti::ioc {
namespace {

TEST(StixPattern, ByTypeWithQuotingOrLowerCase) {
  struct Case {
    std::string type;
    std::string value;
    std::optional<std::string> pattern;
    std::vector<std::string_view> labels;
  };
  const std::vector<Case> cases = {
      {"ip", "1.2.3.4", "[ipv4-addr:value = '1.2.3.4']", {"malicious-activity"}},
      {"ip", "2001:db8::1", "[ipv6-addr:value = '2001:db8::1']", {"malicious-activity"}},
      {"domain", "evil.example", "[domain-name:value = 'evil.example']", {"malicious-activity", "c2"}},
      {"url", R"(http://x.example/a'b\c)", R"([url:value = 'http://x.example/a\'b\\c'])", {"malicious-activity", "c2"}},
      {"email", "a@b.example", "[email-addr:value = 'a@b.example']", {"phishing"}},
      {"cve", "CVE-2024-1234", "[vulnerability:name = 'CVE-2024-1234']", {"vulnerability"}},
      {"md5", "D41D8CD9", "[file:hashes.'MD5' = 'd41d8cd9']", {"malware"}},
      {"sha1", "DA39A3EE", "[file:hashes.'SHA-1' = 'da39a3ee']", {"malware"}},
      {"sha256", "E3B0'C442", "[file:hashes.'SHA-256' = 'e3b0'c442']", {"malware"}},
      {"other", "x", std::nullopt, {}},
      {"IP", "1.2.3.4", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stix_pattern(c.type, c.value), c.pattern) << c.type << " " << c.value;
    EXPECT_EQ(stix_labels(c.type), c.labels) << c.type;
  }
}

// The pairs sit on each side of the thresholds (more than 4, 9 and 19 hits). The summary puts " |
// " only between two present parts.
TEST(StixIndicatorParts, ConfidenceAndDescriptionByHitsAndScore) {
  const std::vector<std::pair<std::int32_t, int>> confidence = {{3, 30},  {4, 30},  {5, 60},  {9, 60},
                                                                {10, 80}, {19, 80}, {20, 100}};
  for (const auto& [hits, expected] : confidence) {
    EXPECT_EQ(stix_confidence(hits), expected) << hits;
  }
  EXPECT_EQ(enrichment_summary(100, 20), "VT score: 100 | VT hits: 20");
  EXPECT_EQ(enrichment_summary(std::nullopt, 3), "VT hits: 3");
  EXPECT_EQ(enrichment_summary(7, std::nullopt), "VT score: 7");
  EXPECT_EQ(enrichment_summary(std::nullopt, std::nullopt), "");
}

class EnrichedExports : public store::testing::EmptyStore {
protected:
  // Two items from one source with different URLs, so one IOC value can be stored for two items.
  void SetUp() override {
    store::testing::ItemSeed seed;
    seed.source = "s";
    seed.url = "https://x.example/1";
    first = add_item(seed);
    seed.url = "https://x.example/2";
    second = add_item(seed);
  }

  // The map turns execute's int result into a void one for ok.
  void ioc(std::int64_t item, std::string_view type, std::string_view value, std::optional<std::string> seen) {
    ok(db.execute("INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)", item, type, value,
                  seen)
           .map([](int) {}));
  }
  // last_seen is always 'last', which the CSV shows and the STIX bundle leaves out.
  void enrichment(std::string_view type, std::string_view value, std::optional<int> score, std::optional<int> hits,
                  std::optional<std::string> first_seen, std::optional<std::string> tags = std::nullopt) {
    ok(db.execute("INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits, anyrun_tags, first_seen, last_seen) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'last')",
                  value, type, score, hits, tags, first_seen)
           .map([](int) {}));
  }

  std::int64_t first = 0;
  std::int64_t second = 0;
};

// Ids and timestamps differ from run to run; the rest of the file is fixed.
std::string without_ids_and_times(const std::string& text) {
  // Matches the version-4 UUID layout after "bundle--" or "indicator--". Group 1 keeps the prefix,
  // so each id becomes "bundle--ID" or "indicator--ID".
  static const auto id =
      text::Regex::fixed(R"((bundle|indicator)--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  // The millisecond UTC form that stix_timestamp writes.
  static const auto time = text::Regex::fixed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  const std::string without_ids =
      id.replace_all(text, [](const text::Captures& found) { return std::string(found.str(1)) + "--ID"; });
  return time.replace_all(without_ids, "TIME");
}

// Traced by iocs id, newest first: the ip row has 2 hits, not more than 2, so it is left out.
// "other" has 50 hits but no pattern, so it is skipped. The two url rows share one enrichment row,
// giving two indicators: the second has no first_seen anywhere, the first takes its iocs time. The
// sha256 row takes the enrichment's 2023-05-05 and 100 confidence.
TEST_F(EnrichedExports, StixBundleOfTheNewestIocsWithMoreThanTwoHits) {
  ioc(first, "sha256", "ABCDEF", std::nullopt);
  ioc(first, "url", "http://x.example/it's", "2024-01-01T00:00:00+00:00");
  ioc(second, "url", "http://x.example/it's", std::nullopt);
  ioc(first, "other", "thing", std::nullopt);
  ioc(first, "ip", "10.0.0.2", std::nullopt);
  enrichment("sha256", "ABCDEF", 100, 20, "2023-05-05");
  enrichment("url", "http://x.example/it's", std::nullopt, 3, std::nullopt);
  enrichment("other", "thing", 1, 50, std::nullopt);
  enrichment("ip", "10.0.0.2", 5, 2, std::nullopt);

  // Both folders are missing and the export must create them.
  const auto path = dir.path() / "new" / "folder" / "bundle.json";
  ASSERT_TRUE(export_stix_bundle(db, path.string(), out));
  EXPECT_EQ(out.str(), "[+] Exported STIX 2.1 bundle: " + path.string() + "\n");
  const std::string text = test::read_text(path);
  // JSON escapes the pattern's backslash again, so "\\'" in the file stands for one backslash
  // before the quote.
  EXPECT_EQ(without_ids_and_times(text), R"({
  "type": "bundle",
  "id": "bundle--ID",
  "objects": [
    {
      "confidence": 30,
      "created": "TIME",
      "description": "VT hits: 3",
      "id": "indicator--ID",
      "labels": [
        "malicious-activity",
        "c2"
      ],
      "modified": "TIME",
      "name": "IOC url: http://x.example/it's",
      "pattern": "[url:value = 'http://x.example/it\\'s']",
      "pattern_type": "stix",
      "spec_version": "2.1",
      "type": "indicator",
      "valid_from": "TIME"
    },
    {
      "confidence": 30,
      "created": "TIME",
      "description": "VT hits: 3",
      "first_seen": "TIME",
      "id": "indicator--ID",
      "labels": [
        "malicious-activity",
        "c2"
      ],
      "modified": "TIME",
      "name": "IOC url: http://x.example/it's",
      "pattern": "[url:value = 'http://x.example/it\\'s']",
      "pattern_type": "stix",
      "spec_version": "2.1",
      "type": "indicator",
      "valid_from": "TIME"
    },
    {
      "confidence": 100,
      "created": "TIME",
      "description": "VT score: 100 | VT hits: 20",
      "first_seen": "TIME",
      "id": "indicator--ID",
      "labels": [
        "malware"
      ],
      "modified": "TIME",
      "name": "IOC sha256: ABCDEF",
      "pattern": "[file:hashes.'SHA-256' = 'abcdef']",
      "pattern_type": "stix",
      "spec_version": "2.1",
      "type": "indicator",
      "valid_from": "TIME"
    }
  ]
})");
  // Every indicator has its own id, and its three timestamps are one text.
  const auto bundle = nlohmann::json::parse(text);
  // The masked text hides these times, so the parsed values are checked directly.
  EXPECT_EQ(bundle["objects"][1]["first_seen"], "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(bundle["objects"][2]["first_seen"], "2023-05-05T00:00:00.000Z");
  EXPECT_NE(bundle["objects"][0]["id"], bundle["objects"][1]["id"]);
  for (const auto& indicator : bundle["objects"]) {
    EXPECT_EQ(indicator["created"], indicator["modified"]);
    EXPECT_EQ(indicator["created"], indicator["valid_from"]);
  }
}

// SQLite's form is read as UTC, an offset is converted (+02:00 moves 04:05 to 02:05), and ".25"
// becomes ".250". Text that is no time, or empty, leaves the member out.
TEST_F(EnrichedExports, StixFirstSeenIsATimestampOrLeftOut) {
  const struct {
    const char* stored;
    const char* exported; // null: no member
  } cases[] = {
      {"2025-02-03 04:05:06", "2025-02-03T04:05:06.000Z"},
      {"2025-02-03T04:05:06.25+02:00", "2025-02-03T02:05:06.250Z"},
      {"2019-01-19 14:14:06 UTC", "2019-01-19T14:14:06.000Z"},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Clearing both tables makes objects[0] this case's only indicator.
    ok(db.exec("DELETE FROM iocs; DELETE FROM ioc_enrichment"));
    ioc(first, "domain", "evil.example", std::nullopt);
    enrichment("domain", "evil.example", 9, 12, c.stored);
    const auto path = dir.path() / "first_seen.json";
    ASSERT_TRUE(export_stix_bundle(db, path.string(), out));
    const auto indicator = nlohmann::json::parse(test::read_text(path))["objects"][0];
    if (c.exported == nullptr) {
      EXPECT_FALSE(indicator.contains("first_seen")) << c.stored;
    } else {
      EXPECT_EQ(indicator.value("first_seen", ""), c.exported) << c.stored;
    }
  }
}

TEST_F(EnrichedExports, StixBundleKeepsTheNewestSeventyAndIsEmptyWithoutHits) {
  ASSERT_TRUE(export_stix_bundle(db, (dir.path() / "empty.json").string(), out));
  EXPECT_EQ(without_ids_and_times(test::read_text(dir.path() / "empty.json")),
            "{\n  \"type\": \"bundle\",\n  \"id\": \"bundle--ID\",\n  \"objects\": []\n}");

  for (int n = 1; n <= 75; ++n) {
    const std::string value = "10.0.1." + std::to_string(n);
    ioc(first, "ip", value, std::nullopt);
    enrichment("ip", value, std::nullopt, 3, std::nullopt);
  }
  ASSERT_TRUE(export_stix_bundle(db, (dir.path() / "many.json").string(), out));
  const auto objects = nlohmann::json::parse(test::read_text(dir.path() / "many.json"))["objects"];
  ASSERT_EQ(objects.size(), 70u);
  EXPECT_EQ(objects.front()["name"], "IOC ip: 10.0.1.75");
  EXPECT_EQ(objects.back()["name"], "IOC ip: 10.0.1.6");
}

// The bundle is read from the few enriched values into their IOC rows, never by passing over
// every IOC row of the store, with or without the planner's statistics.
TEST_F(EnrichedExports, StixBundleReadsNoMoreThanTheEnrichedIocs) {
  ok(db.exec(test::k_store_shape_sql));
  enrichment("ip", "value-5-0", std::nullopt, 3, std::nullopt);
  // Checked once without and once with ANALYZE statistics, since the planner may choose another
  // join order once it has them.
  for (const bool analysed : {false, true}) {
    if (analysed) {
      ok(db.exec("ANALYZE"));
    }
    const auto statements = test::statements_of(
        db, [&] { ASSERT_TRUE(export_stix_bundle(db, (dir.path() / "planned.json").string(), out)); });
    // Exactly one statement runs, and full_reads must report no table it reads in full.
    ASSERT_EQ(statements.size(), 1U);
    EXPECT_EQ(test::full_reads(db, statements.front()), std::vector<std::string>{}) << analysed;
  }
}

// Every iocs row is listed, enriched or not, sorted by type then value. Values with a comma or
// quote are quoted, with the inner quotes doubled. Absent numbers are empty. first_seen is the
// enrichment's when it exists ("2023-01-01"), otherwise the stored iocs text, even "seen".
TEST_F(EnrichedExports, CsvOfEveryIocWithItsEnrichment) {
  ioc(first, "url", "http://x.example/a,b", "2024-02-02T00:00:00+00:00");
  ioc(second, "url", "http://x.example/a,b", "2024-02-03T00:00:00+00:00");
  ioc(first, "cve", "CVE-2024-1234", std::nullopt);
  ioc(first, "domain", "b.example", "seen");
  ioc(first, "domain", "a.example", std::nullopt);
  enrichment("domain", "a.example", 7, 4, "2023-01-01", "tag \"x\"");

  const auto path = dir.path() / "iocs.csv";
  ASSERT_TRUE(export_iocs_csv(db, path.string(), out));
  EXPECT_EQ(out.str(), "[+] Exported IOC CSV: " + path.string() + "\n");
  EXPECT_EQ(test::read_text(path), "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n"
                                   "cve,CVE-2024-1234,,,,,,\n"
                                   "domain,a.example,7,4,\"tag \"\"x\"\"\",,2023-01-01,last\n"
                                   "domain,b.example,,,,,seen,\n"
                                   "url,\"http://x.example/a,b\",,,,,2024-02-02T00:00:00+00:00,\n"
                                   "url,\"http://x.example/a,b\",,,,,2024-02-03T00:00:00+00:00,\n");

  // The folder is not created.
  const auto missing = dir.path() / "exports" / "iocs.csv";
  // Unlike the STIX export, the CSV export fails rather than create the folder.
  EXPECT_FALSE(export_iocs_csv(db, missing.string(), out));
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

TEST_F(EnrichedExports, ANonIntegerScoreFailsBothExports) {
  ioc(first, "ip", "10.0.0.1", std::nullopt);
  enrichment("ip", "10.0.0.1", 5, 9, std::nullopt);
  ok(db.exec("UPDATE ioc_enrichment SET vt_score = 'high'"));
  // The score 'high' fails while the rows are read, before any folder is created.
  EXPECT_FALSE(export_stix_bundle(db, (dir.path() / "x" / "b.json").string(), out));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
  // 3000000000 is above the 32-bit maximum of 2147483647, so the range check rejects it.
  ok(db.exec("UPDATE ioc_enrichment SET vt_score = 3000000000"));
  const auto csv = dir.path() / "c.csv";
  std::ofstream(csv) << "earlier\n";
  EXPECT_FALSE(export_iocs_csv(db, csv.string(), out));
  // The file is replaced only by a whole export.
  EXPECT_EQ(test::read_text(csv), "earlier\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".c.csv")) << entry.path(); // no half-written file
  }
  // The success line is printed only after a whole export, so neither failure writes to out.
  EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace cti::ioc
