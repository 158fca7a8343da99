/*
 * Tests the enrichment run against a real database file in a temporary directory. It covers which
 * IOC values become candidates, how the providers' lookups for one candidate run together, how
 * their outcomes turn into ioc_enrichment rows, and which lines reach the error stream.
 * ScriptedProvider answers each lookup from a lambda and logs every request. The EnrichRun fixture
 * seeds three items with their IOC rows, renders the enrichment table as text and counts pause
 * callbacks. Each test edits the seeded rows, calls select_candidates or enrich_candidates, and
 * then compares the rendered rows, the error text and the pause count.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "enrich/enrich_run.hpp"
#include "query_plan.hpp"
#include "sandbox.hpp"

namespace cti::enrich {
namespace {

using namespace std::chrono_literals;

// A provider that answers from a script and records what it was asked.
class ScriptedProvider final : public EnrichProvider {
public:
  using Script = std::function<EnrichOutcome(const std::string& value, const std::string& type, Notes&)>;
  explicit ScriptedProvider(Script script) : script_(std::move(script)) {}

  // The request is logged under the lock, and the script runs only after the lock is released. A
  // script that blocks waiting for another thread therefore never holds the log, and concurrent
  // lookups on several providers each keep a complete record.
  EnrichOutcome lookup(const std::string& value, const std::string& type, Notes& notes) const override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(type + " " + value);
    }
    return script_(value, type, notes);
  }
  std::string_view name() const override { return "scripted"; }

  // Returns a copy taken under the lock, so a test can read the log while lookups may still be
  // running.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  Script script_;
  mutable std::mutex mutex_;
  // Mutable because lookup is const but still appends to the log.
  mutable std::vector<std::string> asked_;
};

class EnrichRun : public ::testing::Test {
protected:
  // IOC row ids follow insert order, 1 to 10. Row 4 belongs to the junk item. 'done' already has
  // an enrichment row, and its enriched_at is left null.
  void SetUp() override {
    ASSERT_TRUE(db::init_schema(db_));
    // Item 2 is junk. Row ids grow in this order, so the newest come last.
    exec(R"sql(
      INSERT INTO items (id, source, source_url, item_url, is_junk) VALUES
        (1, 's', 'https://s/', 'https://s/1', 0), (2, 's', 'https://s/', 'https://s/2', 1),
        (3, 's', 'https://s/', 'https://s/3', 0);
      INSERT INTO iocs (item_id, type, value) VALUES
        (1, 'ip', '1.1.1.1'), (1, 'domain', 'evil.example'), (1, 'md5', 'aaa'),
        (2, 'ip', '6.6.6.6'), (1, 'sha1', 'done'), (3, 'ip', '1.1.1.1'), (3, 'url', 'http://u.example/'),
        (1, 'email', 'a@b.example'), (1, 'IP', '7.7.7.7'), (3, 'sha256', 'bbb');
      INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('done', 'sha1', 4);
    )sql");
  }

  void exec(std::string_view sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }

  // Each enrichment row becomes one space-joined line, with '-' for a NULL field and a final 1 or
  // 0 for whether enriched_at is set. Ordering by id keeps the lines in insert order.
  std::string rows() {
    std::string text;
    auto stmt = db_.prepare("SELECT ioc_type || ' ' || ioc || ' ' || coalesce(vt_score, '-') || ' ' || "
                            "coalesce(vt_hits, '-') || ' ' || coalesce(first_seen, '-') || ' ' || "
                            "coalesce(urlhaus_hit, '-') || ' ' || coalesce(urlhaus_tags, '-') || ' ' || "
                            "(enriched_at IS NOT NULL) FROM ioc_enrichment ORDER BY id")
                    .value();
    while (stmt.step().value()) {
      text += stmt.get_text(0).value() + "\n";
    }
    return text;
  }

  // err_ receives both the providers' notes and the failure lines, and every pause callback bumps
  // pauses_.
  Result<void> run(const std::vector<std::unique_ptr<EnrichProvider>>& providers) {
    return enrich_candidates(db_, providers, err_, [this] { ++pauses_; });
  }

  test::TempDir dir_;
  // dir_ is declared before db_, so the directory already exists when the database file is opened
  // inside it.
  db::Db db_ = db::Db::open((dir_.path() / "ti.db").string()).value();
  std::ostringstream err_;
  std::size_t pauses_ = 0;
};

TEST_F(EnrichRun, CandidatesAreNewestFirstDistinctAndNotJunkOrEnriched) {
  const auto candidates = select_candidates(db_);
  ASSERT_TRUE(candidates) << candidates.error().message;
  // 1.1.1.1 stands under items 1 and 3: it comes once, at the place of its newer row.
  const std::vector<Candidate> expected{
      {"bbb", "sha256"}, {"http://u.example/", "url"}, {"1.1.1.1", "ip"}, {"aaa", "md5"}};
  // Of the ten seeded rows, the list leaves out the junk item's ip, the sha1 that already has an
  // enrichment row, and the domain, email and upper-case IP rows. The rest come by descending row
  // id: 10, 7, 6, 3.
  EXPECT_EQ(*candidates, expected);
}

// The selection reads the IOC rows newest first and stops at its seventieth value: neither a
// sort of every candidate row nor a pass over all items, whatever statistics the store has.
TEST_F(EnrichRun, CandidatesAreReadNewestFirstWithoutSortingTheStore) {
  exec(test::k_store_shape_sql);
  for (const bool analysed : {false, true}) {
    if (analysed) {
      exec("ANALYZE");
    }
    // statements_of collects the SQL run inside the callback. Exactly one statement means the
    // selection is a single query whose plan can be inspected here.
    const auto statements = test::statements_of(db_, [&] { ASSERT_TRUE(select_candidates(db_)); });
    ASSERT_EQ(statements.size(), 1U);
    auto plan = db_.prepare("EXPLAIN QUERY PLAN " + statements.front()).value();
    std::vector<std::string> lines;
    while (plan.step().value()) {
      // Column 3 of EXPLAIN QUERY PLAN output is the human-readable detail of each step.
      lines.push_back(plan.get_text(3).value());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "SCAN i") << analysed;
    for (const std::string& line : lines) {
      // SQLite prints a temporary sort as USE TEMP B-TREE FOR ORDER BY, and prints a BLOOM line
      // when it builds a bloom filter for a join.
      EXPECT_EQ(line.find("FOR ORDER BY"), std::string::npos) << line;
      EXPECT_EQ(line.find("BLOOM"), std::string::npos) << line;
      EXPECT_FALSE(line.starts_with("SCAN it")) << line;
    }
  }
}

TEST_F(EnrichRun, AtMostSeventyCandidates) {
  exec("DELETE FROM iocs");
  // Inserts 71 rows with values "0" to "70" in id order. Newest first puts "70" at the front and
  // "1" at the back, and "0", the oldest, is the one left out.
  for (int i = 0; i < 71; ++i) {
    ASSERT_TRUE(db_.execute("INSERT INTO iocs (item_id, type, value) VALUES (1, 'md5', ?1)", std::to_string(i)));
  }
  const auto candidates = select_candidates(db_).value();
  ASSERT_EQ(candidates.size(), 70U);
  EXPECT_EQ(candidates.front().value, "70");
  EXPECT_EQ(candidates.back().value, "1");
}

TEST_F(EnrichRun, LooksUpBothAtOnceWritesMergedRowsAndPausesAfterEach) {
  // Each lookup waits for the other to start, so the run only ends when both are in flight together.
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  // Counts arrivals and waits until the count is even, which happens once the other provider's
  // lookup for the same candidate has arrived too. wait_for returns false after 5 seconds, so a
  // run that calls the lookups one after another fails the EXPECT instead of hanging.
  const auto meet = [&] {
    std::unique_lock lock(mutex);
    ++started;
    cv.notify_all();
    return cv.wait_for(lock, 5s, [&] { return started % 2 == 0; });
  };
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  providers.push_back(std::make_unique<ScriptedProvider>(
      [&](const std::string& value, const std::string& type, Notes& notes) -> EnrichOutcome {
        EXPECT_TRUE(meet());
        notes.push_back("[vt] " + type + " " + value);
        if (value == "1.1.1.1") {
          return tl::unexpected(EnrichError::http("VT 401 Unauthorized http://vt/1.1.1.1"));
        }
        if (type == "url") {
          return tl::unexpected(EnrichError::skipped(SkipReason::type_not_served));
        }
        EnrichResult r;
        r.vt_hits = 5;
        r.vt_score = 25;
        return r;
      }));
  // Position 1 fails aaa with a bad status and answers the url with a date, an empty tag list and
  // a status. Every other value gets an empty result.
  providers.push_back(std::make_unique<ScriptedProvider>(
      [&](const std::string& value, const std::string&, Notes& notes) -> EnrichOutcome {
        EXPECT_TRUE(meet());
        notes.push_back("[urlhaus] " + value);
        if (value == "aaa") {
          return tl::unexpected(EnrichError::bad_status("401 Unauthorized (check URLHAUS_AUTH_KEY)"));
        }
        if (value == "http://u.example/") {
          EnrichResult r;
          r.urlhaus_first_seen = "2024-01-02 03:04:05 UTC";
          r.tags = std::vector<std::string>{};
          r.urlhaus_status = "online";
          return r;
        }
        return EnrichResult{};
      }));

  exec("DELETE FROM iocs WHERE id = 1"); // one row per value, so the order is plain
  ASSERT_TRUE(run(providers));
  EXPECT_EQ(rows(), "sha1 done - 4 - - - 0\n"
                    "sha256 bbb 25 5 - - - 1\n"
                    "url http://u.example/ - - 2024-01-02 03:04:05 UTC 1  1\n"
                    "md5 aaa 25 5 - - - 1\n");
  // Although the two lookups ran together, each candidate's notes come out in provider order. A
  // failure line follows them, and its src# is the failing provider's position in the list.
  EXPECT_EQ(err_.str(),
            "[vt] sha256 bbb\n[urlhaus] bbb\n"
            "[vt] url http://u.example/\n[urlhaus] http://u.example/\n"
            "[vt] ip 1.1.1.1\n[urlhaus] 1.1.1.1\n"
            "Enrich failed for (ip 1.1.1.1), src#0: http error: VT 401 Unauthorized http://vt/1.1.1.1\n"
            "[vt] md5 aaa\n[urlhaus] aaa\n"
            "Enrich failed for (md5 aaa), src#1: bad http status: 401 Unauthorized (check URLHAUS_AUTH_KEY)\n");
  EXPECT_EQ(pauses_, 4U);

  // Everything but the failed ip is enriched now; a second run asks about that one only.
  const auto& vt = static_cast<const ScriptedProvider&>(*providers[0]);
  const std::size_t asked_before = vt.asked().size();
  pauses_ = 0;
  ASSERT_TRUE(run(providers));
  EXPECT_EQ(vt.asked().size(), asked_before + 1);
  EXPECT_EQ(vt.asked().back(), "ip 1.1.1.1");
  EXPECT_EQ(pauses_, 1U);
}

TEST_F(EnrichRun, ANullNeverOverwritesAStoredValue) {
  // Leaves only row 3, the md5 'aaa' of item 1.
  exec("DELETE FROM iocs WHERE value <> 'aaa'");
  exec("INSERT INTO ioc_enrichment (ioc, ioc_type, urlhaus_tags, vt_score, enriched_at) VALUES ('aaa', 'md5', 'keep', "
       "1, 'old')");
  exec("DELETE FROM ioc_enrichment WHERE ioc = 'aaa'"); // a candidate again
  exec("INSERT INTO iocs (item_id, type, value) VALUES (3, 'md5', 'aaa')");
  // Another writer stores tags while the lookups are in flight.
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  providers.push_back(
      std::make_unique<ScriptedProvider>([&](const std::string&, const std::string&, Notes&) -> EnrichOutcome {
        // A second connection to the same file inserts a row for aaa while the run's own lookup is
        // still in progress, so the run's write has to land on top of an existing row.
        auto other = db::Db::open((dir_.path() / "ti.db").string()).value();
        EXPECT_TRUE(other.exec("INSERT INTO ioc_enrichment (ioc, ioc_type, urlhaus_tags, enriched_at) "
                               "VALUES ('aaa', 'md5', 'keep', 'old')"));
        EnrichResult r;
        r.vt_hits = 3;
        r.vt_score = 15;
        return r;
      }));
  ASSERT_TRUE(run(providers));
  // The run's result has no tags, so 'keep' from the other writer survives. Score 15 and hits 3
  // come from the run, and the row still sorts after the sha1 row.
  EXPECT_EQ(rows(), "sha1 done - 4 - - - 0\nmd5 aaa 15 3 - - keep 1\n");
  // enriched_at no longer holds the other writer's 'old', so the run's write replaced it.
  EXPECT_EQ(db_.query_row("SELECT enriched_at <> 'old' FROM ioc_enrichment WHERE ioc = 'aaa'",
                          [](db::Stmt& s) { return s.get_int(0); })
                .value(),
            1);
}

TEST_F(EnrichRun, AFailedWriteEndsTheRunWithoutAPause) {
  // Every insert into ioc_enrichment aborts with this message.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON ioc_enrichment BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  providers.push_back(
      std::make_unique<ScriptedProvider>([](const std::string&, const std::string&, Notes&) -> EnrichOutcome {
        EnrichResult r;
        r.vt_hits = 3;
        return r;
      }));
  const auto result = run(providers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk says no");
  // The database message is returned unchanged, and no pause happened, because the write failure
  // ended the run before the pause that follows a candidate.
  EXPECT_EQ(pauses_, 0U);
}

TEST_F(EnrichRun, ControlCharactersReachNeitherLineButTheRowKeepsThem) {
  // The value carries three control characters, one of them two bytes long.
  const std::string value = "http://u.example/\x1B]0;t\x07\xC2\x9B";
  exec("DELETE FROM iocs");
  ASSERT_TRUE(db_.execute("INSERT INTO iocs (item_id, type, value) VALUES (1, 'url', ?1)", value));
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  providers.push_back(std::make_unique<ScriptedProvider>(
      [](const std::string& asked, const std::string&, Notes& notes) -> EnrichOutcome {
        notes.push_back("[vt] " + asked + " -> vt_hits=3\x1B[2J");
        EnrichResult r;
        r.vt_hits = 3;
        return r;
      }));
  providers.push_back(
      std::make_unique<ScriptedProvider>([](const std::string& asked, const std::string&, Notes&) -> EnrichOutcome {
        return tl::unexpected(EnrichError::http("URLhaus 500 for " + asked));
      }));
  ASSERT_TRUE(run(providers));
  const std::string r = "\xEF\xBF\xBD";
  // Each control character, in the value and in the provider's note alike, becomes one r; the
  // two-byte one also yields a single r. The printable bytes between them are kept.
  const std::string shown = "http://u.example/" + r + "]0;t" + r + r;
  EXPECT_EQ(err_.str(), "[vt] " + shown + " -> vt_hits=3" + r + "[2J\n" + "Enrich failed for (url " + shown +
                            "), src#1: http error: URLhaus 500 for " + shown + "\n");
  // The stored ioc is byte for byte the original value; only the text lines are cleaned.
  EXPECT_EQ(
      db_.query_row("SELECT ioc FROM ioc_enrichment WHERE ioc_type = 'url'", [](db::Stmt& s) { return s.get_text(0); })
          .value(),
      value);
}

TEST_F(EnrichRun, NoCandidateNoPause) {
  exec("DELETE FROM iocs");
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  // With no IOC rows there is no candidate, so an empty provider list is never consulted and no
  // pause is made.
  ASSERT_TRUE(run(providers));
  EXPECT_EQ(pauses_, 0U);
}

} // namespace
} // namespace cti::enrich
