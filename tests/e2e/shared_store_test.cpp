// The store shared with other programs: what runs while another program holds the write lock.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_waiting = "[db] waiting for another program's write to the database to end\n";

// A write of another program to the sandbox's store, held open until released.
class HeldWrite {
public:
  explicit HeldWrite(const fs::path& db_path) : db_(*db::Db::open(db_path.string())) {
    EXPECT_TRUE(db_.exec("BEGIN IMMEDIATE; INSERT INTO tags(name, kind) VALUES ('held', 'custom')"));
  }
  void release() { EXPECT_TRUE(db_.exec("COMMIT")); }

private:
  db::Db db_;
};

// Waits until the file at `path` holds `piece`, for at most `limit`.
bool wait_for_text(const fs::path& path, const std::string& piece, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_text(path).find(piece) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class SharedStore : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(box_.run({"stats"}).exit_code, 0);
    auto db = db::Db::open(box_.db_path().string());
    ASSERT_TRUE(db->exec("INSERT INTO items(source, source_url, item_url, first_seen_at) "
                         "VALUES ('s', 'https://s/', 'https://s/1', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));"
                         "INSERT INTO iocs(item_id, type, value) VALUES (1, 'ip', '203.0.113.7')"));
  }

  std::int64_t count(const std::string& sql) {
    auto db = db::Db::open(box_.db_path().string());
    return db->query_row(sql, [](db::Stmt& s) { return s.get_int(0); }).value_or(-1);
  }

  Sandbox box_{{.with_config = true, .with_reference = true}};
};

TEST_F(SharedStore, ReadersRunAndAWriterWaitsItsTurnWhileAnotherProgramWrites) {
  HeldWrite held(box_.db_path());
  // Readers need no write lock at all: they end without waiting (a program that waits for the
  // lock says so as it starts to wait), whatever the other write's length.
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"list", "--limit", "1"}, {"stats"}, {"export-iocs", "--out", "iocs.csv"}}) {
    const RunResult run = box_.run(reader);
    EXPECT_EQ(run.exit_code, 0) << reader.front() << ": " << run.err;
    EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;
  }
  EXPECT_NE(read_text(box_.dir() / "iocs.csv").find("ip,203.0.113.7,s,"), std::string::npos);

  // A writer waits for the other write, says so once, and stores its row once it is over.
  const fs::path log = box_.dir() / "ioc-add.log";
  const auto writer = box_.start({"ioc-add", "198.51.100.9", "ip", "1"}, {}, box_.dir(), log);
  ASSERT_TRUE(wait_for_text(log, k_waiting, 30s)) << read_text(log);
  EXPECT_TRUE(writer->running());
  held.release();
  EXPECT_EQ(writer->wait_exit(30s), 0) << read_text(log);
  EXPECT_EQ(occurrences(read_text(log), k_waiting), 1u) << read_text(log);
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value = '198.51.100.9'"), 1);
}

TEST_F(SharedStore, ReadersOfAnotherInstallationRunWhileAnotherProgramWrites) {
  // Another copy of the program, its reference packs the same but other files; the one with
  // short waits, so that a reader that waited would fail.
  SandboxOptions options = quick_console();
  options.with_reference = true;
  Sandbox other(options);
  HeldWrite held(box_.db_path());
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"list", "--limit", "1"}, {"stats"}, {"export-iocs", "--out", "iocs.csv"}}) {
    const RunResult run = other.run(reader, {{"CORVANE_TI_DB", box_.db_path().string()}});
    EXPECT_EQ(run.exit_code, 0) << reader.front() << ": " << run.err;
    EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;
  }
}

TEST_F(SharedStore, AWriterThatReadsWhatItWritesFromWaitsItsTurnToo) {
  {
    auto db = db::Db::open(box_.db_path().string());
    ASSERT_TRUE(db->exec("INSERT INTO artifacts(item_id, kind, name, content) "
                         "VALUES (1, 'sigma', 's', 'detection: dst 45.9.9.9')"));
  }
  HeldWrite held(box_.db_path());
  const fs::path log = box_.dir() / "extract.log";
  const auto writer = box_.start({"extract-iocs-from-rules"}, {}, box_.dir(), log);
  ASSERT_TRUE(wait_for_text(log, k_waiting, 30s)) << read_text(log);
  held.release();
  EXPECT_EQ(writer->wait_exit(30s), 0) << read_text(log);
  EXPECT_EQ(occurrences(read_text(log), k_waiting), 1u) << read_text(log);
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value = '45.9.9.9'"), 1);
}

TEST_F(SharedStore, AWriteLockNeverReleasedEndsTheWaitWithItsLimit) {
  HeldWrite held(box_.db_path());
  Sandbox quick(quick_console());
  const RunResult run = quick.run({"ioc-add", "198.51.100.9", "ip", "1"}, {{"CORVANE_TI_DB", box_.db_path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(occurrences(run.err, k_waiting), 1u) << run.err;
  EXPECT_NE(run.err.find("Error: database is locked: another program held the write lock past the wait limit of "
                         "2500 ms\n"),
            std::string::npos)
      << run.err;
  held.release();
  EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value = '198.51.100.9'"), 0);
}

} // namespace
} // namespace cti::test
