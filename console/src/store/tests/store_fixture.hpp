#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/context.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"
#include "util/time.hpp"

namespace cti::store::testing {

using Text = std::optional<std::string>;

struct ItemSeed {
  std::string source;
  std::string url;
  Text title;
  Text author;
  Text published;
  Text first_seen;
  int junk = 0;
  Text country;
  Text confidence;
  Text summary;
};

// A fresh database with the main schema and a Context whose streams the test reads.
class EmptyStore : public ::testing::Test {
protected:
  EmptyStore()
      : db(open(dir.path() / "ti.db")),
        ctx{.out = out, .err = err, .db_path = (dir.path() / "ti.db").string(), .db = &db, .feeds = {}, .sources = {}} {
  }

  // Seeding steps cannot fail in a sound test; a failure ends the test with its message.
  static void ok(const Result<void>& result) {
    if (!result) {
      throw std::runtime_error(result.error().message);
    }
  }

  static db::Db open(const std::filesystem::path& path) {
    auto db = db::Db::open(path.string()).value();
    ok(db::init_schema(db));
    return db;
  }

  // RFC 3339 text of `days` days and `hours` hours before the test started, in whole seconds.
  std::string ago(int days, int hours = 0) const {
    return time::format_rfc3339(now - std::chrono::days(days) - std::chrono::hours(hours));
  }

  std::int64_t add_item(const ItemSeed& item) {
    ok(db.execute(R"sql(INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at,
                                       is_junk, country, confidence, summary)
                     VALUES (?1, 'https://feed.example/rss', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))sql",
                  item.source, item.url, item.title, item.author, item.published, item.first_seen, item.junk,
                  item.country, item.confidence, item.summary)
           .map([](int) {}));
    return db.last_insert_rowid();
  }

  void add_ioc(std::int64_t item_id, std::string_view type, std::string_view value) {
    ok(db.execute("INSERT INTO iocs(item_id, type, value) VALUES (?1, ?2, ?3)", item_id, type, value).map([](int) {}));
  }

  void add_artifact(std::int64_t item_id, std::string_view kind, std::string_view name, std::string_view content) {
    ok(db.execute("INSERT INTO artifacts(item_id, kind, name, content) VALUES (?1, ?2, ?3, ?4)", item_id, kind, name,
                  content)
           .map([](int) {}));
  }

  std::int64_t count(std::string_view sql) {
    auto stmt = db.prepare(sql).value();
    if (!stmt.step().value()) {
      throw std::runtime_error("no row");
    }
    return stmt.get_int(0).value();
  }

  const time::TimePoint now = std::chrono::floor<std::chrono::seconds>(time::now());
  test::TempDir dir;
  db::Db db;
  std::ostringstream out;
  std::ostringstream err;
  core::Context ctx;
};

// The shared data set of the command tests; item times lie two hours past whole days, away
// from the window bounds. In the default 14-day window, without junk:
// a (1 day), b (2 days), c (no published_at, first seen 3 days ago) and g (5 days, two-line
// title) are listed; d is junk; e has an unreadable published_at; f was published 20 days ago
// but first seen today, so only the statistics count it.
class SeededStore : public EmptyStore {
protected:
  void SetUp() override {
    a = add_item({"Vendor A", "https://a.example/1", "Alpha report", "Ann", ago(1, 2), ago(1, 2), 0, "US", "High",
                  "First line\nsays \"hi\", ok"});
    b = add_item({"JP CERT", "https://jp.example/2", "日本語の報告", {}, ago(2, 2), ago(2, 2), 0, {}, {}, {}});
    c = add_item({"Blog C", "https://c.example/3", "Beta, with comma", "Bo", {}, ago(3, 2), 0, "DE", "Low", {}});
    d = add_item({"Vendor A", "https://a.example/junk", "Junk item", {}, ago(0, 1), ago(0, 1), 1, {}, {}, {}});
    e = add_item({"Blog E", "https://e.example/5", "Bad date", {}, "not a date", ago(0), 0, {}, {}, {}});
    f = add_item({"Blog F", "https://f.example/6", "Old news", {}, ago(20, 2), ago(0), 0, {}, {}, {}});
    g = add_item({"Feed G", "https://g.example/7", "Two\nlines", "Gus", ago(5, 2), ago(5, 2), 0, "FR", "Medium", {}});

    add_ioc(a, "ip", "1.2.3.4");
    add_ioc(a, "ip", "5.6.7.8");
    add_ioc(a, "sha256", "e3b0c442");
    add_ioc(a, "domain", "evil.example");
    add_ioc(b, "md5", "d41d8cd9");
    add_ioc(d, "ip", "9.9.9.9");
    add_ioc(f, "sha1", "da39a3ee");
    add_ioc(g, "url", "http://g.example/x");

    add_artifact(a, "yara", "rule_a", "rule a { condition: true }");
    add_artifact(a, "sigma", "sig", "title: s");
    add_artifact(b, "snort", "snort_b", "alert tcp any any");
    add_artifact(b, "YARA", "upper", "rule b { condition: true }");
    add_artifact(b, "suricata", "suri", "alert x");
    add_artifact(d, "yara", "junk_rule", "rule junk { condition: true }");
  }

  std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
};

} // namespace cti::store::testing
