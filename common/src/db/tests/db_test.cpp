#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::db {
namespace {

Db open_memory() {
  auto db = Db::open(":memory:");
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// The prepared statements the connection holds, borrowed or cached.
int live_statements(const Db& db) {
  int count = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.raw(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(db.raw(), stmt)) {
    ++count;
  }
  return count;
}

std::int64_t pragma(Db& db, std::string_view name) {
  return *db.query_row(std::string("PRAGMA ") + std::string(name), [](Stmt& row) { return row.get_int(0); });
}

TEST(Db, EveryOpenTurnsOnForeignKeysAndExtendedCodes) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  EXPECT_FALSE(Db::open_existing(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  for (int round = 0; round < 3; ++round) { // creating the file, then opening it again, then as existing
    Db db = round < 2 ? *Db::open(path) : *Db::open_existing(path);
    EXPECT_EQ(pragma(db, "foreign_keys"), 1);
    ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS t(v TEXT UNIQUE)"));
    ASSERT_TRUE(db.exec("DELETE FROM t; INSERT INTO t VALUES ('a')"));
    const auto duplicate = db.exec("INSERT INTO t VALUES ('a')");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.v");
    EXPECT_EQ(db.last_error_code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  const std::string missing = (dir.path() / "missing/x.db").string();
  const auto unopened = Db::open(missing);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().fault, Fault::storage);
  EXPECT_EQ(unopened.error().file, missing);
  const auto with_nul = Db::open(std::string("a\0b", 3));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().message.rfind("path contains a NUL character", 0), 0u);
}

// Two connections to a new store, the first holding its write lock.
struct LockedStore {
  LockedStore() { EXPECT_TRUE(holder.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v); BEGIN IMMEDIATE")); }
  test::TempDir dir;
  std::string path = (dir.path() / "x.db").string();
  Db holder = *Db::open(path);
  Db waiter = *Db::open(path);
};

TEST(Db, AWriterWaitsForTheLockAndGoesOnAsSoonAsItIsFree) {
  LockedStore store;
  Db& holder = store.holder;
  Db& waiter = store.waiter;
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(holder.exec("COMMIT"));
  });
  const auto start = std::chrono::steady_clock::now();
  const auto written = waiter.exec("INSERT INTO t VALUES (1)");
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  // It waited for the lock and, once it was free, wrote well within the busy timeout; how soon
  // after is the pause's business (LockWaitsPauseBrieflyAndEndAtTheBusyTimeout).
  EXPECT_TRUE(written) << written.error().message;
  EXPECT_GE(waited, std::chrono::milliseconds(40));
}

TEST(Db, ATrackedLogIsCheckpointedOnlyWhenAsked) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  Db writer = *Db::open(path);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v BLOB)"));
  writer.track_wal();
  EXPECT_EQ(writer.wal_pages(), 0);
  const auto write = [&] {
    ASSERT_TRUE(writer.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                            "INSERT INTO t SELECT randomblob(4000) FROM n; COMMIT"));
  };
  write();
  write();
  // Past the engine's threshold of 1000 pages, and yet not checkpointed.
  EXPECT_GT(writer.wal_pages(), 1200);
  // Without readers in the log, either checkpoint lets the next commit write it from its beginning.
  for (const WalCheckpoint mode : {WalCheckpoint::passive, WalCheckpoint::restart}) {
    write();
    writer.checkpoint_wal(mode);
    write();
    EXPECT_LT(writer.wal_pages(), 700);
  }
}

TEST(Db, LockWaitsPauseBrieflyThenLongerAndEndAtTheLimit) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const milliseconds limit(k_busy_timeout_ms);
  EXPECT_EQ(detail::lock_wait_pause(0, milliseconds(0), limit), microseconds(20));
  EXPECT_EQ(detail::lock_wait_pause(3, milliseconds(1), limit), microseconds(160));
  EXPECT_EQ(detail::lock_wait_pause(500, milliseconds(4999), limit), microseconds(1000));
  EXPECT_EQ(detail::lock_wait_pause(500, limit, limit), std::nullopt);
  // A wait past the usual busy timeout is for a long write: tried every 10 ms.
  EXPECT_EQ(detail::lock_wait_pause(5000, limit, std::chrono::minutes(30)), microseconds(10000));
  EXPECT_EQ(detail::lock_wait_pause(2, milliseconds(20), milliseconds(20)), std::nullopt);
}

// Sets the process's lock-wait policy for the life of the object, then the default again.
class ScopedLockWaitPolicy {
public:
  explicit ScopedLockWaitPolicy(LockWaitPolicy policy) { set_lock_wait_policy(std::move(policy)); }
  ~ScopedLockWaitPolicy() { set_lock_wait_policy({}); }
  ScopedLockWaitPolicy(const ScopedLockWaitPolicy&) = delete;
  ScopedLockWaitPolicy& operator=(const ScopedLockWaitPolicy&) = delete;
};

TEST(Db, ALongWaitForTheLockIsToldOnceAndItsLimitNamedWhenReached) {
  using namespace std::chrono_literals;
  int notices = 0;
  const ScopedLockWaitPolicy policy({.limit = 300ms, .notice_after = 50ms, .notice = [&notices] { ++notices; }});
  LockedStore store;
  Db& waiter = store.waiter;
  for (int round = 0; round < 2; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto written = waiter.exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(written);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(written.error().message,
              "database is locked: another program held the write lock past the wait limit of 300 ms");
    EXPECT_EQ(written.error().fault, Fault::other);
  }
  EXPECT_EQ(notices, 1);
  // A wait that ends before the notice's time tells nothing, though a new policy could tell again.
  set_lock_wait_policy({.limit = 30ms, .notice_after = 1s, .notice = [&notices] { ++notices; }});
  Db brief = *Db::open(store.path);
  EXPECT_FALSE(brief.exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(notices, 1);
}

// A database file whose writes fail as on a full disk once it holds the pages it has now.
Db full_store(const std::string& path) {
  Db db = *Db::open(path);
  EXPECT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v BLOB); INSERT INTO t VALUES (1)"));
  const std::int64_t pages = pragma(db, "page_count");
  EXPECT_TRUE(db.exec("PRAGMA max_page_count = " + std::to_string(pages)));
  return db;
}

TEST(Db, FailuresOfTheDiskOrTheFileAreStorageFaults) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  Db db = full_store(path);
  const auto full = db.exec("INSERT INTO t VALUES (randomblob(100000))");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "database or disk is full");
  EXPECT_EQ(full.error().fault, Fault::storage);
  EXPECT_EQ(full.error().file, path); // the file that refused, as the connection opened it
  // Kept through the context a caller adds.
  EXPECT_EQ(wrap("storing x", full.error()).fault, Fault::storage);

  Db read_only = *Db::open("file:" + path + "?mode=ro");
  const auto refused = read_only.exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, Fault::storage) << refused.error().message;
  EXPECT_EQ(refused.error().file, "file:" + path + "?mode=ro");

  const auto unknown = db.exec("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().fault, Fault::other);
  EXPECT_EQ(unknown.error().file, "");

  // A database in memory has no file to name.
  Db memory = *Db::open(":memory:");
  ASSERT_TRUE(memory.exec("CREATE TABLE t(v BLOB); PRAGMA max_page_count = 2"));
  const auto memory_full = memory.exec("INSERT INTO t VALUES (randomblob(100000))");
  ASSERT_FALSE(memory_full);
  EXPECT_EQ(memory_full.error().fault, Fault::storage);
  EXPECT_EQ(memory_full.error().file, "");
}

// A value's size comes before its bytes; a row that is missing or holds no text or blob fails
// alone, and the reader goes on to the next.
TEST(Db, AValueReaderGivesASizeThenTheBytesAndGoesOnPastARowItCannotRead) {
  Db db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v); INSERT INTO t(rowid, v) VALUES (1, 'hello'), (2, NULL), (3, x'0102'), "
                      "(4, 'world!')"));
  ValueReader values(db, "t", "v");
  const auto read = [&](std::int64_t row) -> std::optional<std::string> {
    const auto size = values.open(row);
    if (!size) {
      return std::nullopt;
    }
    std::string bytes(*size, '\0');
    EXPECT_TRUE(values.read(std::span(bytes.data(), bytes.size())));
    return bytes;
  };
  EXPECT_EQ(read(1), "hello");
  EXPECT_EQ(read(2), std::nullopt);
  EXPECT_EQ(read(4), "world!");
  EXPECT_EQ(read(9), std::nullopt);
  EXPECT_EQ(read(3), std::string("\x01\x02"));
  EXPECT_EQ(read(1), "hello");
}

// A private temporary database keeps its pages in memory until they spill to a file of its own:
// from then on its folder can be named, as a failure of that file should.
TEST(Db, APrivateTemporaryDatabaseNamesTheFolderOfItsFile) {
  Db temporary = *Db::open("");
  EXPECT_EQ(temporary.temporary_folder(), std::nullopt);
  ASSERT_TRUE(temporary.exec(R"sql(
    PRAGMA cache_size = 2;
    CREATE TABLE t(v BLOB);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
    INSERT INTO t SELECT randomblob(4000) FROM n;
  )sql"));
  const auto folder = temporary.temporary_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
}

TEST(Db, ATransactionTheEngineRolledBackFailsEveryStatementUntilItsOwnerEnds) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.db").string();
  Db db = full_store(path);
  const auto rows = [&db] { return *db.query_row("SELECT count(*) FROM t", [](Stmt& s) { return s.get_int(0); }); };
  for (const bool savepoint : {false, true}) {
    SCOPED_TRACE(savepoint ? "savepoint" : "tx");
    std::optional<Tx> tx;
    std::optional<Savepoint> part;
    if (savepoint) {
      part.emplace(*Savepoint::begin(db));
    } else {
      tx.emplace(*Tx::begin_immediate(db));
    }
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_FALSE(db.exec("INSERT INTO t VALUES (randomblob(100000))"));
    ASSERT_FALSE(db.in_transaction()); // the engine rolled it back
    // Run alone, this small write would be stored outside any transaction: half of what was meant.
    const auto after = db.exec("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "database or disk is full");
    EXPECT_EQ(after.error().file, path);
    auto stmt = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(stmt);
    EXPECT_FALSE(stmt->step());
    const auto ended = savepoint ? part->release() : tx->commit();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "database or disk is full");
    // Its owner gone, the connection works again.
    EXPECT_EQ(rows(), 1);
  }
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (4)"));
  EXPECT_EQ(rows(), 2);
}

TEST(Db, TypedReadsRefuseAnotherStorageClass) {
  Db db = open_memory();
  auto stmt = *db.prepare("SELECT 7 AS i, 2.5 AS r, 'x' AS t, NULL AS n, x'00' AS b");
  ASSERT_TRUE(*stmt.step());
  EXPECT_EQ(stmt.get_int(0), 7);
  EXPECT_EQ(stmt.get_double(0), 7.0); // integers are widened
  EXPECT_EQ(stmt.get_double(1), 2.5);
  EXPECT_EQ(stmt.get_text(2), "x");
  EXPECT_EQ(*stmt.get_opt_int(3), std::nullopt);
  EXPECT_EQ(*stmt.get_opt_text(3), std::nullopt);
  EXPECT_EQ(*stmt.get_opt_double(3), std::nullopt);
  EXPECT_EQ(*stmt.get_opt_int(0), 7);

  struct Refusal {
    Result<void> read;
    std::string message;
  };
  const auto drop = [](const auto& result) { return result.map([](const auto&) {}); };
  const Refusal refusals[] = {
      {drop(stmt.get_int(1)), "Invalid column type Real at index: 1, name: r"},
      {drop(stmt.get_int(2)), "Invalid column type Text at index: 2, name: t"},
      {drop(stmt.get_int(3)), "Invalid column type Null at index: 3, name: n"},
      {drop(stmt.get_text(0)), "Invalid column type Integer at index: 0, name: i"},
      {drop(stmt.get_text(4)), "Invalid column type Blob at index: 4, name: b"},
      {drop(stmt.get_double(2)), "Invalid column type Text at index: 2, name: t"},
      {drop(stmt.get_opt_int(2)), "Invalid column type Text at index: 2, name: t"},
      {drop(stmt.get_opt_text(0)), "Invalid column type Integer at index: 0, name: i"},
  };
  for (const Refusal& refusal : refusals) {
    ASSERT_FALSE(refusal.read) << refusal.message;
    EXPECT_EQ(refusal.read.error().message, refusal.message);
  }
}

TEST(Db, TheStatementCacheHandsOutTakesBackAndKeepsThirtyTwo) {
  Db db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2)"));
  constexpr std::string_view k_sql = "SELECT v FROM t WHERE ?1 IS NULL OR v = ?1 ORDER BY v";
  sqlite3_stmt* first = nullptr;
  {
    auto borrowed = *db.prepare_cached(k_sql);
    first = borrowed->raw();
    ASSERT_TRUE(borrowed->bind(1, 2));
    ASSERT_TRUE(*borrowed->step());
    // While it is out, the same text gets a statement of its own.
    auto second = *db.prepare_cached(k_sql);
    EXPECT_NE(second->raw(), first);
  }
  {
    // Taken back reset and unbound: it runs from the first row with ?1 NULL.
    auto again = *db.prepare_cached(k_sql);
    EXPECT_EQ(again->raw(), first);
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->get_int(0), 1);
  }
  EXPECT_EQ(live_statements(db), 2);

  for (int i = 0; i < 40; ++i) {
    auto stmt = db.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(live_statements(db), 32); // the least recently returned ones were finalized
}

TEST(Db, ATransactionRollsBackUnlessCommitted) {
  Db db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER)"));
  const auto rows = [&] { return *db.query_row("SELECT count(*) FROM t", [](Stmt& s) { return s.get_int(0); }); };
  {
    auto tx = *Tx::begin_deferred(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(), 0);
  {
    auto tx = *Tx::begin_immediate(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(rows(), 1);

  // A commit that fails leaves no transaction open behind it.
  ASSERT_TRUE(db.exec("CREATE TABLE p(id INTEGER PRIMARY KEY); "
                      "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  auto tx = *Tx::begin_deferred(db);
  ASSERT_TRUE(db.exec("INSERT INTO c VALUES (9)"));
  EXPECT_FALSE(tx.commit());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*db.query_row("SELECT count(*) FROM c", [](Stmt& s) { return s.get_int(0); }), 0);
}

TEST(Db, ASavepointRollsBackOnlyItsOwnWrites) {
  Db db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER)"));
  const auto values = [&] {
    return *db.query_row("SELECT IFNULL(group_concat(v), '') FROM t", [](Stmt& s) { return s.get_text(0); });
  };
  {
    auto tx = *Tx::begin_immediate(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    {
      auto dropped = *Savepoint::begin(db);
      ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    }
    auto kept = *Savepoint::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(kept.release());
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(values(), "1,3");

  // Outside a transaction a savepoint is one of its own.
  {
    auto kept = *Savepoint::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (4)"));
    ASSERT_TRUE(kept.release());
  }
  {
    auto dropped = *Savepoint::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (5)"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(values(), "1,3,4");
}

TEST(Db, SingleValueReads) {
  Db db = open_memory();
  EXPECT_EQ(*query_single_int(db, "SELECT 7 WHERE ?1 = 1", 1), 7);
  EXPECT_EQ(*query_single_int(db, "SELECT 7 WHERE ?1 = 1", 2), std::nullopt);
  EXPECT_EQ(*query_single_text(db, "SELECT ?1 || 'b'", "a"), "ab");
  EXPECT_EQ(*query_single_text(db, "SELECT 'x' WHERE 0"), std::nullopt);

  const auto wrong = query_single_int(db, "SELECT ?1 + ?2", 1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
  const auto not_int = query_single_int(db, "SELECT 'x'");
  ASSERT_FALSE(not_int);
  EXPECT_EQ(not_int.error().message, "Invalid column type Text at index: 0, name: 'x'");
}

// A program that starts while another one writes the new file waits for it instead of failing.
TEST(Db, TheSchemaWaitsForAWriterBeforeTurningANewFileToWal) {
  test::TempDir dir;
  const std::string path = (dir.path() / "new.db").string();
  Db writer = *Db::open(path);
  ASSERT_TRUE(writer.exec("CREATE TABLE early(v); BEGIN IMMEDIATE; INSERT INTO early VALUES (1)"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)writer.exec("COMMIT");
  });
  Db starter = *Db::open(path);
  const auto schema = init_schema(starter);
  release.join();
  ASSERT_TRUE(schema) << schema.error().message;
  EXPECT_EQ(*starter.query_row("PRAGMA journal_mode", [](Stmt& s) { return s.get_text(0); }), "wal");
}

} // namespace
} // namespace cti::db
