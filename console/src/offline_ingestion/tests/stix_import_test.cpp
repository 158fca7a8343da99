/*
 * Tests pull IOCs out of indicator patterns with the pattern rules, then run whole imports of
 * bundles written to disk through a fixture with a fresh database per test. The import cases cover
 * rollback on a failing statement, strict reading of the bundle's top level against lenient
 * reading of its objects, and refusal of NUL characters. They also cover objects met before the
 * bundle id and bundles larger than one read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "offline_ingestion/stix_import.hpp"
#include "sandbox.hpp"

namespace cti::offline_ingestion {
namespace {

const std::string k_sha256(64, 'a');
const std::string k_sha1(40, 'B');
const std::string k_md5(32, 'c');

// Values come back as written, never lower-cased. A value must be single-quoted and non-empty, and
// a hash needs its exact length before the closing quote, so 63 or 65 characters give nothing.
TEST(PatternIocs, EachRuleGivesGroupOneOfEveryMatchRuleByRule) {
  const struct {
    std::string pattern;
    std::vector<PatternIoc> expected;
  } cases[] = {
      {"[ipv4-addr:value = '198.51.100.7' OR domain-name:value='EVIL.Example.COM']",
       {{"ip", "198.51.100.7"}, {"domain", "EVIL.Example.COM"}}},
      // Rules run one after another over the whole text, so the order is by rule, not by place.
      {"[domain-name:value = 'a.example' OR ipv4-addr:value = '10.0.0.1' OR domain-name:value = 'b.example']",
       {{"ip", "10.0.0.1"}, {"domain", "a.example"}, {"domain", "b.example"}}},
      {"[url:value\t=\n'http://x.example/a b']", {{"url", "http://x.example/a b"}}},
      {"[ipv4-addr:value = '']", {}},
      {"[ipv4-addr:value = \"1.2.3.4\"]", {}},
      {"[file:hashes.'SHA-256' = '" + k_sha256 + "']", {{"sha256", k_sha256}}},
      {"[file:hashes.SHA256 = '" + std::string(64, 'F') + "']", {{"sha256", std::string(64, 'F')}}},
      {"[file:hashes.\"SHA-256\" = '" + k_sha256 + "']", {{"sha256", k_sha256}}},
      {"[file:hashes = '" + k_sha256 + "']", {{"sha256", k_sha256}}},
      {"[file:hashes.sha256 = '" + std::string(63, 'a') + "']", {}},
      {"[file:hashes.sha256 = '" + std::string(65, 'a') + "']", {}},
      {"[file:hashes.'SHA-1' = '" + k_sha1 + "' AND file:hashes.MD5 = '" + k_md5 + "']",
       {{"sha1", k_sha1}, {"md5", k_md5}}},
      {"[file:hashes.\"MD5\" = '" + k_md5 + "' OR file:hashes.md5='" + k_md5 + "']", {{"md5", k_md5}, {"md5", k_md5}}},
      {"[file:hashes.'sha-256' = '" + k_sha256 + "']", {}}, // the quoted key is case-sensitive
      {"[file:name = 'x.exe']", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_iocs(c.pattern), c.expected) << c.pattern;
  }
}

class StixImport : public ::testing::Test {
protected:
  // Each test gets its own temporary directory and schema-initialised database, so every count
  // starts at zero.
  StixImport() : db(db::Db::open((dir.path() / "ti.db").string()).value()) { EXPECT_TRUE(db::init_schema(db)); }

  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::int64_t count(const std::string& table) {
    return db.query_row("SELECT count(*) FROM " + table, [](db::Stmt& stmt) { return stmt.get_int(0); }).value();
  }

  test::TempDir dir;
  db::Db db;
};

TEST_F(StixImport, AFailingStatementLeavesNothingOfTheImport) {
  const auto path = write("b.json", R"({"type":"bundle","id":"bundle--1","objects":[
    {"type":"indicator","pattern":"[ipv4-addr:value = '1.2.3.4']"},{"type":"malware","name":"Emotet"}]})");
  // The trigger lets the earlier statements run but aborts the first item_tags insert, which is
  // the link of the malware tag.
  ASSERT_TRUE(db.exec("CREATE TRIGGER no_links BEFORE INSERT ON item_tags BEGIN SELECT RAISE(ABORT, 'no links'); END"));

  const auto result = import_stix_bundle(db, path, "STIX Import", "file://local", "2024-05-01T08:30:00+00:00");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no links");
  // The error carries the trigger's text, and the transaction is rolled back: no transaction stays
  // open and no item, IOC or tag row survives.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count("items"), 0);
  EXPECT_EQ(count("iocs"), 0);
  EXPECT_EQ(count("tags"), 0);

  // The connection is usable again at once.
  ASSERT_TRUE(db.exec("DROP TRIGGER no_links"));
  const auto again = import_stix_bundle(db, path, "STIX Import", "file://local", "2024-05-01T08:30:00+00:00");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, (StixImportSummary{again->item_id, 1, 1, 1}));
}

// Unknown repeated keys and a null id or objects are accepted. A repeated type or objects, a
// missing or non-string type, a non-string id, objects that is not an array, a non-object top
// level and truncated JSON all fail. A type of "Bundle" parses but is refused with its own
// message.
TEST_F(StixImport, ReadsTheTopLevelStrictlyAndObjectsLeniently) {
  const struct {
    std::string json;
    std::string error; // empty: imports
    std::string cause = {};
  } cases[] = {
      {R"({"type":"bundle"})", ""},
      {R"({"type":"bundle","id":null,"objects":null,"spec_version":"2.1","x":1,"x":2})", ""},
      {R"({"objects":[1,"x",null,[],{"type":7},{"type":"Malware","name":"m"}],"type":"bundle"})", ""},
      {R"({"type":"bundle","type":"bundle"})", "parse STIX JSON", "duplicate field `type`"},
      {R"({"type":"bundle","objects":[],"objects":[]})", "parse STIX JSON", "duplicate field `objects`"},
      {R"({"id":"bundle--1"})", "parse STIX JSON", "missing field `type`"},
      {R"({"type":1})", "parse STIX JSON"},
      {R"({"type":"bundle","id":5})", "parse STIX JSON"},
      {R"({"type":"bundle","objects":{"a":{"type":"malware","name":"m"}}})", "parse STIX JSON"},
      {R"(["bundle"])", "parse STIX JSON"},
      {R"({"type":"bundle",)", "parse STIX JSON"},
      {R"({"type":"Bundle","objects":[]})", "Not a STIX bundle (type != bundle)"},
  };
  for (const auto& c : cases) {
    const auto path = write("case.json", c.json);
    const auto result = import_stix_bundle(db, path, "s", "u", "t");
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.json << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result) << c.json;
    // Errors read the message, a colon and the path; the causes are checked only where a case
    // names one.
    EXPECT_EQ(result.error().message, c.error + ": " + path.string()) << c.json;
    if (!c.cause.empty()) {
      EXPECT_EQ(result.error().causes, std::vector<std::string>{c.cause}) << c.json;
    }
  }
  // Every good case is one item: no id, so the path names it.
  EXPECT_EQ(count("items"), 1);
  // The object typed "Malware" adds no tag, since types are matched exactly; elements that are not
  // objects or lack a string type are skipped.
  EXPECT_EQ(count("tags"), 0);
}

// A NUL escape fails the parse wherever it sits: in a member value, in a key of an examined
// object, in an unknown bundle member, or in the id itself.
TEST_F(StixImport, RefusesANulCharacterInAnyString) {
  const std::string cases[] = {
      R"({"type":"bundle","objects":[{"type":"malware","name":"Emo\u0000tet"}]})",
      R"({"type":"bundle","objects":[{"type":"indicator","pattern":"[ipv4-addr:value = '1.2.3.4']"},
          {"type":"tool","x\u0000":"y","name":"t"}]})",
      R"({"type":"bundle","id":"bundle--1","x_note":"\u0000"})",
      R"({"type":"bundle","id":"bundle--\u0000"})",
  };
  for (const std::string& json : cases) {
    const auto path = write("nul.json", json);
    const auto result = import_stix_bundle(db, path, "s", "u", "t");
    ASSERT_FALSE(result) << json;
    EXPECT_EQ(result.error().message, "parse STIX JSON: " + path.string());
    EXPECT_EQ(result.error().causes,
              std::vector<std::string>{"invalid string: NUL character (\\u0000) is not allowed"});
  }
  // Even the cases where the id or an indicator came before the NUL leave no row.
  EXPECT_EQ(count("items"), 0);
  EXPECT_EQ(count("iocs"), 0);
  EXPECT_EQ(count("tags"), 0);
}

// The id comes last, so the IOC and both tags are held until it is read and then written under the
// item named by it.
TEST_F(StixImport, WhatComesBeforeTheIdIsStoredUnderIt) {
  const auto path = write("late.json", R"({"objects":[
    {"type":"indicator","pattern":"[ipv4-addr:value = '1.2.3.4']"},{"type":"malware","name":"Emotet"},
    {"type":"vulnerability","name":"CVE-2021-44228"}],"id":"bundle--late","type":"bundle"})");
  const auto result = import_stix_bundle(db, path, "s", "u", "t");
  ASSERT_TRUE(result) << result.error().message;
  // One indicator, one counted IOC from its pattern, and two tag links (malware and the CVE). The
  // CVE's own IOC is stored but not counted, which is why iocs holds 2.
  EXPECT_EQ(*result, (StixImportSummary{result->item_id, 1, 1, 2}));
  EXPECT_EQ(db.query_row("SELECT item_url FROM items", [](db::Stmt& row) { return row.get_text(0); }).value(),
            "stix://bundle/bundle--late");
  EXPECT_EQ(count("iocs"), 2);
}

// A bundle far larger than one read of the file: every object counts, a character cut between
// two reads is read whole, and a bad byte near the end still fails the whole import.
TEST_F(StixImport, ReadsABundleLargerThanOneReadPieceByPiece) {
  std::string json = R"({"type":"bundle","id":"bundle--big","objects":[)";
  for (int i = 0; i < 5'000; ++i) {
    json += fmt::format(R"({{"type":"indicator","pattern":"[ipv4-addr:value = '10.0.{}.{}']"}},)", i / 256, i % 256);
    json += fmt::format(R"({{"type":"malware","name":"Famille é{}"}},)", i);
  }
  json += R"({"type":"tool","name":"end"}]})";
  ASSERT_GT(json.size(), 8u * 64 * 1024);
  const auto result = import_stix_bundle(db, write("big.json", json), "s", "u", "t");
  ASSERT_TRUE(result) << result.error().message;
  // 5,001 tag links: the 5,000 distinct malware names plus the closing tool.
  EXPECT_EQ(*result, (StixImportSummary{result->item_id, 5'000, 5'000, 5'001}));
  EXPECT_EQ(db.query_row("SELECT count(*) FROM tags WHERE name = 'Famille é4999'",
                         [](db::Stmt& row) { return row.get_int(0); })
                .value(),
            1);

  // `size - 10` lands inside the final tool object, so the lone 0xE9 byte, which is not valid
  // UTF-8, comes after every other object.
  json.replace(json.size() - 10, 1, "\xE9");
  const auto path = write("latin1.json", json);
  const auto broken = import_stix_bundle(db, path, "s", "u", "t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "read STIX file: " + path.string());
  EXPECT_EQ(broken.error().causes, std::vector<std::string>{"stream did not contain valid UTF-8"});
  // The failed import leaves the first import's item as the only row.
  EXPECT_EQ(count("items"), 1);
}

} // namespace
} // namespace cti::offline_ingestion
