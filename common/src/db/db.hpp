#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "util/error.hpp"
#include "util/handle.hpp"
#include "util/try.hpp"

namespace cti::db {

using RawStmt = Handle<sqlite3_stmt, sqlite3_finalize>;

// How long a connection waits by default for a lock another one holds before it reports
// "database is locked".
inline constexpr int k_busy_timeout_ms = 5000;

// How the connections of the process wait for a lock that another connection holds.
struct LockWaitPolicy {
  // The longest wait; then the statement fails with "database is locked" and the limit.
  std::chrono::milliseconds limit{k_busy_timeout_ms};
  // A wait that lasts this long calls `notice`, once in the life of the process.
  std::chrono::milliseconds notice_after{1000};
  std::function<void()> notice;
};

// Sets how the connections opened from now on wait for locks, and lets the next long wait call
// its notice. For a program's entry, before any connection is opened.
void set_lock_wait_policy(LockWaitPolicy policy);
const LockWaitPolicy& lock_wait_policy();

namespace detail {
// A connection's wait for a lock another connection holds: when it began, how long it may last,
// and whether the last one ended at that limit.
struct LockWait {
  std::chrono::steady_clock::time_point since;
  std::chrono::milliseconds limit{k_busy_timeout_ms};
  bool gave_up = false;
};

// What a connection keeps beside its handle: its database file, the wait for a lock, the WAL's
// size, and the transaction that a Tx (or an outermost Savepoint) began, with the failure that
// made SQLite roll it back (a full disk, an I/O error). Until that Tx ends, every statement on
// the connection fails with that failure: run outside any transaction, the rest of a write would
// be stored in parts.
struct Connection {
  std::string file; // as opened; empty for a database in memory
  LockWait lock_wait;
  int wal_pages = 0;
  bool owns_transaction = false;
  std::optional<Error> lost;
};

// The pause before the next try for a lock, after `attempts` tries and `waited` since the first;
// none once the wait has lasted `limit`.
std::optional<std::chrono::microseconds> lock_wait_pause(int attempts, std::chrono::steady_clock::duration waited,
                                                         std::chrono::milliseconds limit);

// Calls the policy's notice when `waited` has reached its time, unless it was called before.
void notice_lock_wait(std::chrono::steady_clock::duration waited);
} // namespace detail

// The error text of a lookup that expected a row and found none.
inline constexpr std::string_view k_no_rows = "Query returned no rows";

// Text that a statement reads where it lies instead of copying it, for large values: the caller
// keeps it unchanged until the statement is reset (a cached statement is, when it goes back to
// the cache).
struct TextInPlace {
  std::string_view text;
};

// A prepared statement: bind by index (?1 is index 1), step, typed column reads.
// Column reads refuse a value of another storage class instead of converting it.
class Stmt {
public:
  Stmt() = default;
  Stmt(sqlite3* db, RawStmt stmt, detail::Connection* connection)
      : db_(db), connection_(connection), stmt_(std::move(stmt)) {}

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, TextInPlace value);
  Result<void> bind(int index, std::nullopt_t);
  template <class T> Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) {
      return bind(index, std::nullopt);
    }
    return bind(index, *value);
  }

  // Binds every argument in order to ?1, ?2, ...
  template <class... Args> Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result{};
    [[maybe_unused]] auto bind_next = [&](const auto& arg) {
      if (result) {
        result = bind(++index, arg);
      }
    };
    (bind_next(args), ...);
    return result;
  }

  // Runs one step; true when a row is available.
  Result<bool> step();
  // Runs the statement to its end and returns the number of rows it changed.
  Result<int> execute();
  // Makes the statement ready to run again with new bindings.
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  // The storage class of the column in the current row (SQLITE_INTEGER, SQLITE_TEXT, ...).
  int column_type(int index) const;

  Result<std::int64_t> get_int(int index) const;
  Result<double> get_double(int index) const; // integers are widened
  Result<std::string> get_text(int index) const;
  Result<std::optional<std::int64_t>> get_opt_int(int index) const;
  Result<std::optional<double>> get_opt_double(int index) const;
  Result<std::optional<std::string>> get_opt_text(int index) const;

  sqlite3_stmt* raw() const { return stmt_.get(); }
  explicit operator bool() const { return static_cast<bool>(stmt_); }

private:
  Error type_error(int index) const;
  Error last_error() const;

  sqlite3* db_ = nullptr;
  detail::Connection* connection_ = nullptr;
  RawStmt stmt_;
};

struct CachedEntry {
  std::string sql;
  Stmt stmt;
};
using StmtCache = std::list<CachedEntry>;

// A statement borrowed from a connection's cache; it goes back to the cache when destroyed.
class CachedStmt {
public:
  CachedStmt(StmtCache* cache, std::string sql, Stmt stmt)
      : cache_(cache), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  CachedStmt(CachedStmt&&) noexcept = default;
  CachedStmt& operator=(CachedStmt&&) noexcept = default;
  ~CachedStmt();

  Stmt& operator*() { return stmt_; }
  Stmt* operator->() { return &stmt_; }

private:
  StmtCache* cache_ = nullptr;
  std::string sql_;
  Stmt stmt_;
};

// The checkpoints of the write-ahead log (WAL) that Db::checkpoint_wal makes.
enum class WalCheckpoint { passive, restart, truncate };

// One connection. Every open turns foreign keys on, extended result codes on and waits for locks
// as the process's LockWaitPolicy says; the file is opened read-write. A failure of the disk or
// the file (full, read-only, an I/O error) is an error of the fault `Fault::storage` whose
// `file` is the database's path as opened.
class Db {
public:
  // Opens `path` through the SQLite VFS named `vfs` (the default when null), creating the
  // file when it is missing.
  static Result<Db> open(const std::string& path, const char* vfs = nullptr);
  // Opens the database file at `path`, which must exist: a missing file fails and is not made.
  static Result<Db> open_existing(const std::string& path);

  // Runs a batch of statements separated by semicolons; rows they return are ignored.
  Result<void> exec(std::string_view sql);
  Result<Stmt> prepare(std::string_view sql);
  // A statement from the connection's cache of up to 32 prepared statements.
  Result<CachedStmt> prepare_cached(std::string_view sql);

  // Prepares, binds and runs `sql`; returns the number of rows changed.
  template <class... Args> Result<int> execute(std::string_view sql, const Args&... args) {
    TRY_ASSIGN(auto stmt, prepare(sql));
    TRY(stmt.bind_all(args...));
    return stmt.execute();
  }

  // Runs `sql` and reads the first row with `read(Stmt&)`; fails with "Query returned no rows".
  template <class Read, class... Args>
  auto query_row(std::string_view sql, Read&& read, const Args&... args)
      -> Result<typename std::invoke_result_t<Read, Stmt&>::value_type> {
    TRY_ASSIGN(auto stmt, prepare_cached(sql));
    TRY(stmt->bind_all(args...));
    TRY_ASSIGN(bool has_row, stmt->step());
    if (!has_row) {
      return fail(std::string(k_no_rows));
    }
    return read(*stmt);
  }

  // Leaves the checkpoints of the WAL to checkpoint_wal (a connection checkpoints it by itself
  // after a commit that finds it past 1000 pages), and notes the WAL's size after each commit,
  // which wal_pages gives.
  void track_wal();
  // The size in pages of the WAL after this connection's last commit since
  // track_wal; 0 before any.
  int wal_pages() const { return connection_->wal_pages; }
  // Copies the WAL into the database as far as no reader needs it; with
  // `WalCheckpoint::restart`, then also waits (at most 20 ms) for the other connections' reads to
  // be done with it, so that the next commit writes it from its beginning; `truncate` then also
  // empties the WAL file. While some connection always reads or writes, the plain checkpoint
  // never finishes and the WAL grows. For use outside a transaction; a checkpoint that cannot be
  // made now is left for the next.
  void checkpoint_wal(WalCheckpoint mode);

  // Makes this connection wait at most `limit` for a lock from now on; returns the limit before.
  std::chrono::milliseconds exchange_lock_wait_limit(std::chrono::milliseconds limit);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  // Rows inserted, updated or deleted through this connection since it was opened.
  std::int64_t total_changes() const;
  bool in_transaction() const;
  Error last_error() const;
  // The extended result code of the last call on this connection that failed (SQLITE_BUSY, ...).
  int last_error_code() const;
  // The folder the engine makes this connection's temporary files in (a private temporary
  // database's pages once they no longer fit in memory), as it would name a new one there; none
  // until a file of the connection is open.
  std::optional<std::string> temporary_folder() const;
  sqlite3* raw() const { return db_.get(); }

private:
  friend class Tx;
  friend class Savepoint;
  explicit Db(sqlite3* db);
  // `create_flag` is SQLITE_OPEN_CREATE or 0.
  static Result<Db> open_with(const std::string& path, int create_flag, const char* vfs);

  // A transaction that a Tx or an outermost Savepoint began, or its end.
  void own_transaction(bool owned);

  // Declared before db_ so that it outlives the connection, whose busy handler and commit hook
  // point into it.
  std::unique_ptr<detail::Connection> connection_;
  Handle<sqlite3, sqlite3_close_v2> db_;
  // Declared after db_ so that cached statements are finalized before the connection closes.
  std::unique_ptr<StmtCache> cache_;
};

// The text or blob values of one column of a table's rows, read where they lie: the size of a
// row's value first, then its bytes into memory the caller has made room for, so that a large
// value is held once, and only once there is room for it. Reads within the connection's current
// transaction, as its statements do; the connection outlives the reader.
class ValueReader {
public:
  // A reader of `column` of `table` on `db`, which opens nothing yet.
  ValueReader(Db& db, std::string table, std::string column)
      : db_(&db), table_(std::move(table)), column_(std::move(column)) {}

  // Moves to the value of the row with rowid `row`: its size in bytes. Fails for a row that is
  // missing or whose value is neither text nor a blob; the next `open` may still succeed.
  Result<std::size_t> open(std::int64_t row);
  // Reads the value `open` moved to into `into`, which holds its size.
  Result<void> read(std::span<char> into);

private:
  Db* db_;
  std::string table_;
  std::string column_;
  Handle<sqlite3_blob, sqlite3_blob_close> blob_;
};

// A transaction that rolls back when destroyed before commit(). When SQLite rolls it back by
// itself after a failure, every statement on the connection fails with that failure until the Tx
// ends (see detail::Connection).
class Tx {
public:
  static Result<Tx> begin_deferred(Db& db);
  // Takes the write lock at once, so a writer never fails half-way on a busy upgrade.
  static Result<Tx> begin_immediate(Db& db);

  Tx(Tx&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();

  Result<void> commit();
  Db& db() { return *db_; }

private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_;
};

// A savepoint inside the connection's transaction, so that one part of a transaction can fail
// and leave nothing while the rest goes on: the writes made after it are rolled back when it is
// destroyed before release(). Outside a transaction it begins a deferred one, which release()
// commits.
class Savepoint {
public:
  static Result<Savepoint> begin(Db& db);

  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)), owner_(other.owner_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the writes made since begin(); a failure (the commit of a savepoint that began the
  // transaction) rolls them back.
  Result<void> release();

private:
  Savepoint(Db* db, bool owner) : db_(db), owner_(owner) {}
  void roll_back();
  void end();
  Db* db_;
  bool owner_; // it began the transaction
};

namespace detail {
// `sql` from the cache of `db`, refused when its parameter count is not `parameter_count`.
Result<CachedStmt> prepare_single_value(Db& db, std::string_view sql, int parameter_count);
} // namespace detail

// Reads column 0 of the first row of `sql` as an integer: none when there is no row. `sql` must
// have exactly as many parameters as `args` (else a wrong-parameter-count error).
template <class... Args>
Result<std::optional<std::int64_t>> query_single_int(Db& db, std::string_view sql, const Args&... args) {
  TRY_ASSIGN(auto stmt, detail::prepare_single_value(db, sql, static_cast<int>(sizeof...(Args))));
  TRY(stmt->bind_all(args...));
  TRY_ASSIGN(const bool has_row, stmt->step());
  if (!has_row) {
    return std::optional<std::int64_t>();
  }
  TRY_ASSIGN(std::int64_t value, stmt->get_int(0));
  return std::optional<std::int64_t>(value);
}

// The same for a text column.
template <class... Args>
Result<std::optional<std::string>> query_single_text(Db& db, std::string_view sql, const Args&... args) {
  TRY_ASSIGN(auto stmt, detail::prepare_single_value(db, sql, static_cast<int>(sizeof...(Args))));
  TRY(stmt->bind_all(args...));
  TRY_ASSIGN(const bool has_row, stmt->step());
  if (!has_row) {
    return std::optional<std::string>();
  }
  TRY_ASSIGN(std::string value, stmt->get_text(0));
  return std::optional<std::string>(std::move(value));
}

} // namespace cti::db
