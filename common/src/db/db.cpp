#include "db/db.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

namespace cti::db {

namespace {

constexpr std::size_t k_cache_capacity = 32;

const char* type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  case SQLITE_BLOB:
    return "Blob";
  default:
    return "Null";
  }
}

LockWaitPolicy& process_policy() {
  static LockWaitPolicy policy;
  return policy;
}

std::atomic<bool>& lock_wait_noticed() {
  static std::atomic<bool> noticed{false};
  return noticed;
}

// Failures of the disk or the file under the database, as against those of a statement.
bool is_storage_code(int code) {
  switch (code & 0xFF) {
  case SQLITE_FULL:
  case SQLITE_IOERR:
  case SQLITE_READONLY:
  case SQLITE_CANTOPEN:
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
  case SQLITE_NOLFS:
  case SQLITE_PERM:
    return true;
  default:
    return false;
  }
}

// "30 minutes", "5 s", "20 ms".
std::string lock_wait_text(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  if (count % 60000 == 0) {
    return fmt::format("{} minute{}", count / 60000, count == 60000 ? "" : "s");
  }
  if (count % 1000 == 0) {
    return fmt::format("{} s", count / 1000);
  }
  return fmt::format("{} ms", count);
}

// The error of the last call on `db` that failed, `message` (else the engine's) as its text.
Error error_of(sqlite3* db, detail::Connection* connection, const char* message = nullptr) {
  if (db == nullptr) {
    return Error{"out of memory", {}};
  }
  const int code = sqlite3_extended_errcode(db);
  Error error{
      message != nullptr ? message : sqlite3_errmsg(db), {}, is_storage_code(code) ? Fault::storage : Fault::other};
  if (connection != nullptr && error.fault == Fault::storage) {
    error.file = connection->file;
  }
  if (connection != nullptr && (code & 0xFF) == SQLITE_BUSY && std::exchange(connection->lock_wait.gave_up, false)) {
    error.message += fmt::format(": another program held the write lock past the wait limit of {}",
                                 lock_wait_text(connection->lock_wait.limit));
  }
  return error;
}

// After a failed statement: a transaction that the engine rolled back is lost to its Tx.
void note_lost_transaction(sqlite3* db, detail::Connection* connection, const Error& error) {
  if (connection != nullptr && connection->owns_transaction && !connection->lost && sqlite3_get_autocommit(db) != 0) {
    connection->lost = error;
  }
}

// The busy handler of every connection. SQLite's own timeout handler sleeps a millisecond, then
// ever longer, up to 100 ms at a time; the writers of an ingest run hold the lock for well under
// a millisecond each, so a waiter would mostly sleep while the lock is free. This one tries again
// after short pauses for as long as the policy's limit.
int wait_for_lock(void* state, int attempts) {
  auto& wait = *static_cast<detail::LockWait*>(state);
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) {
    wait.since = now;
    wait.gave_up = false;
  }
  const auto waited = now - wait.since;
  const auto pause = detail::lock_wait_pause(attempts, waited, wait.limit);
  if (!pause) {
    wait.gave_up = true;
    return 0;
  }
  detail::notice_lock_wait(waited);
  std::this_thread::sleep_for(*pause);
  return 1;
}

} // namespace

void set_lock_wait_policy(LockWaitPolicy policy) {
  process_policy() = std::move(policy);
  lock_wait_noticed() = false;
}

const LockWaitPolicy& lock_wait_policy() { return process_policy(); }

// ---- Stmt ----

Error Stmt::last_error() const { return error_of(db_, connection_); }

Error Stmt::type_error(int index) const {
  return Error{fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(index)), index,
                           column_name(index)),
               {}};
}

Result<void> Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

Result<void> Stmt::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_.get(), index, value) != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

Result<void> Stmt::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

Result<void> Stmt::bind(int index, TextInPlace value) {
  if (sqlite3_bind_text64(stmt_.get(), index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

Result<void> Stmt::bind(int index, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

Result<bool> Stmt::step() {
  if (connection_ != nullptr && connection_->lost) {
    return tl::unexpected(*connection_->lost);
  }
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  Error error = last_error();
  sqlite3_reset(stmt_.get());
  note_lost_transaction(db_, connection_, error);
  return tl::unexpected(std::move(error));
}

Result<int> Stmt::execute() {
  while (true) {
    TRY_ASSIGN(bool row, step());
    if (!row) {
      break;
    }
  }
  return sqlite3_changes(db_);
}

void Stmt::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::string Stmt::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  return name ? name : "";
}

int Stmt::column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }

Result<std::int64_t> Stmt::get_int(int index) const {
  if (column_type(index) != SQLITE_INTEGER) {
    return tl::unexpected(type_error(index));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), index));
}

Result<double> Stmt::get_double(int index) const {
  const int type = column_type(index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return tl::unexpected(type_error(index));
  }
  return sqlite3_column_double(stmt_.get(), index);
}

Result<std::string> Stmt::get_text(int index) const {
  if (column_type(index) != SQLITE_TEXT) {
    return tl::unexpected(type_error(index));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return std::string(text ? text : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::int64_t>> Stmt::get_opt_int(int index) const {
  if (column_type(index) == SQLITE_NULL) {
    return std::optional<std::int64_t>{};
  }
  return get_int(index).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

Result<std::optional<double>> Stmt::get_opt_double(int index) const {
  if (column_type(index) == SQLITE_NULL) {
    return std::optional<double>{};
  }
  return get_double(index).map([](double v) { return std::optional<double>(v); });
}

Result<std::optional<std::string>> Stmt::get_opt_text(int index) const {
  if (column_type(index) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  return get_text(index).map([](std::string v) { return std::optional<std::string>(std::move(v)); });
}

// ---- CachedStmt ----

CachedStmt::~CachedStmt() {
  if (!cache_ || !stmt_) {
    return;
  }
  stmt_.reset();
  cache_->push_front(CachedEntry{std::move(sql_), std::move(stmt_)});
  while (cache_->size() > k_cache_capacity) {
    cache_->pop_back();
  }
}

// ---- Db ----

Db::Db(sqlite3* db)
    : connection_(std::make_unique<detail::Connection>()), db_(db), cache_(std::make_unique<StmtCache>()) {
  connection_->lock_wait.limit = process_policy().limit;
}

Result<Db> Db::open(const std::string& path, const char* vfs) { return open_with(path, SQLITE_OPEN_CREATE, vfs); }

Result<Db> Db::open_existing(const std::string& path) { return open_with(path, 0, nullptr); }

Result<Db> Db::open_with(const std::string& path, int create_flag, const char* vfs) {
  if (path.find('\0') != std::string::npos) {
    return fail("path contains a NUL character: " + path);
  }
  // Before the engine's first use: no count of the memory it holds, which it keeps under a
  // process-wide lock taken on every allocation, so that connections on other threads wait on
  // each other's allocations. Nothing reads those counts.
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | create_flag | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
  Db db(raw); // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    Error error = error_of(raw, nullptr);
    if (error.fault == Fault::storage) {
      error.file = path;
    }
    return tl::unexpected(std::move(error));
  }
  if (const char* file = sqlite3_db_filename(raw, "main"); file != nullptr && *file != '\0') {
    db.connection_->file = path;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_handler(raw, wait_for_lock, &db.connection_->lock_wait);
  // Debian's engine leaves foreign keys off by default; every connection turns them on.
  TRY(db.exec("PRAGMA foreign_keys = ON"));
  return db;
}

Result<void> Db::exec(std::string_view sql) {
  if (connection_->lost) {
    return tl::unexpected(*connection_->lost);
  }
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error = error_of(db_.get(), connection_.get(), message);
    sqlite3_free(message);
    note_lost_transaction(db_.get(), connection_.get(), error);
    return tl::unexpected(std::move(error));
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  RawStmt stmt(raw);
  if (rc != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  if (!stmt) {
    return fail("empty SQL statement");
  }
  return Stmt(db_.get(), std::move(stmt), connection_.get());
}

Result<CachedStmt> Db::prepare_cached(std::string_view sql) {
  for (auto it = cache_->begin(); it != cache_->end(); ++it) {
    if (it->sql == sql) {
      CachedStmt found(cache_.get(), std::move(it->sql), std::move(it->stmt));
      cache_->erase(it);
      return found;
    }
  }
  TRY_ASSIGN(auto stmt, prepare(sql));
  return CachedStmt(cache_.get(), std::string(sql), std::move(stmt));
}

void Db::track_wal() {
  sqlite3_wal_hook(
      db_.get(),
      [](void* pages, sqlite3*, const char*, int size) {
        *static_cast<int*>(pages) = size;
        return SQLITE_OK;
      },
      &connection_->wal_pages);
}

void Db::checkpoint_wal(WalCheckpoint mode) {
  if (mode == WalCheckpoint::passive) {
    (void)sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return;
  }
  // The restart holds off every writer while it copies and syncs what is left of the log and
  // waits for the readers: the plain checkpoint first copies and syncs the bulk without holding
  // them, and the wait is brief.
  (void)sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  const auto usual = exchange_lock_wait_limit(std::chrono::milliseconds(20));
  (void)sqlite3_wal_checkpoint_v2(
      db_.get(), nullptr, mode == WalCheckpoint::truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART,
      nullptr, nullptr);
  exchange_lock_wait_limit(usual);
  connection_->lock_wait.gave_up = false;
}

std::chrono::milliseconds Db::exchange_lock_wait_limit(std::chrono::milliseconds limit) {
  return std::exchange(connection_->lock_wait.limit, limit);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int Db::changes() const { return sqlite3_changes(db_.get()); }

std::int64_t Db::total_changes() const { return sqlite3_total_changes64(db_.get()); }

bool Db::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

Error Db::last_error() const { return error_of(db_.get(), connection_.get()); }

int Db::last_error_code() const { return sqlite3_extended_errcode(db_.get()); }

std::optional<std::string> Db::temporary_folder() const {
  char* made = nullptr;
  if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_TEMPFILENAME, static_cast<void*>(&made)) != SQLITE_OK ||
      made == nullptr) {
    return std::nullopt;
  }
  const Handle<char, sqlite3_free> name(made);
  return std::filesystem::path(name.get()).parent_path().string();
}

Result<std::size_t> ValueReader::open(std::int64_t row) {
  // Moving an open handle to another row is much cheaper than opening one; a failed move leaves
  // it unusable, so the next row opens a new one.
  int rc = SQLITE_OK;
  if (blob_) {
    rc = sqlite3_blob_reopen(blob_.get(), row);
  } else {
    sqlite3_blob* opened = nullptr;
    rc = sqlite3_blob_open(db_->raw(), "main", table_.c_str(), column_.c_str(), row, 0, &opened);
    blob_.reset(opened); // a failed open may still give a handle to close
  }
  if (rc != SQLITE_OK) {
    blob_.reset();
    return tl::unexpected(db_->last_error());
  }
  return static_cast<std::size_t>(sqlite3_blob_bytes(blob_.get()));
}

Result<void> ValueReader::read(std::span<char> into) {
  if (!blob_ || into.size() > static_cast<std::size_t>(sqlite3_blob_bytes(blob_.get()))) {
    return fail("no value of that size to read");
  }
  if (sqlite3_blob_read(blob_.get(), into.data(), static_cast<int>(into.size()), 0) != SQLITE_OK) {
    Error error = db_->last_error();
    blob_.reset();
    return tl::unexpected(std::move(error));
  }
  return {};
}

void Db::own_transaction(bool owned) {
  connection_->owns_transaction = owned;
  connection_->lost.reset();
}

// ---- Tx ----

Result<Tx> Tx::begin_deferred(Db& db) {
  TRY(db.exec("BEGIN DEFERRED"));
  db.own_transaction(true);
  return Tx(&db);
}

Result<Tx> Tx::begin_immediate(Db& db) {
  TRY(db.exec("BEGIN IMMEDIATE"));
  db.own_transaction(true);
  return Tx(&db);
}

Tx::~Tx() {
  if (db_ == nullptr) {
    return;
  }
  if (db_->in_transaction()) {
    (void)db_->exec("ROLLBACK");
  }
  db_->own_transaction(false);
}

Result<void> Tx::commit() {
  Db* db = std::exchange(db_, nullptr);
  auto committed = db->exec("COMMIT");
  if (!committed && db->in_transaction()) {
    (void)db->exec("ROLLBACK");
  }
  db->own_transaction(false);
  return committed;
}

// ---- Savepoint ----

namespace {
// One name serves every savepoint: a rollback or release names the latest savepoint so called.
constexpr std::string_view k_savepoint = "SAVEPOINT cti_part";
constexpr std::string_view k_rollback_to = "ROLLBACK TO cti_part";
constexpr std::string_view k_release = "RELEASE cti_part";
} // namespace

Result<Savepoint> Savepoint::begin(Db& db) {
  const bool owner = !db.in_transaction();
  TRY(db.exec(k_savepoint));
  if (owner) {
    db.own_transaction(true);
  }
  return Savepoint(&db, owner);
}

Savepoint::~Savepoint() {
  if (db_ != nullptr) {
    roll_back();
    end();
  }
}

void Savepoint::end() {
  if (owner_) {
    db_->own_transaction(false);
  }
}

void Savepoint::roll_back() {
  // After an error that ended the whole transaction (a full disk, say) the savepoint is gone too.
  if (db_->in_transaction()) {
    (void)db_->exec(k_rollback_to);
    (void)db_->exec(k_release);
  }
}

Result<void> Savepoint::release() {
  auto released = db_->exec(k_release);
  if (!released) {
    roll_back();
  }
  end();
  db_ = nullptr;
  return released;
}

namespace detail {

std::optional<std::chrono::microseconds> lock_wait_pause(int attempts, std::chrono::steady_clock::duration waited,
                                                         std::chrono::milliseconds limit) {
  if (waited >= limit) {
    return std::nullopt;
  }
  // A wait past the usual busy timeout is for another program's long write (an import), not for
  // the short turns of the writers beside it: tried a hundred times a second, not a thousand.
  if (waited >= std::chrono::milliseconds(k_busy_timeout_ms)) {
    return std::chrono::microseconds(10000);
  }
  // 20 µs, doubling up to a millisecond.
  return std::chrono::microseconds(std::min(20 << std::min(attempts, 6), 1000));
}

void notice_lock_wait(std::chrono::steady_clock::duration waited) {
  const LockWaitPolicy& policy = process_policy();
  if (waited >= policy.notice_after && policy.notice && !lock_wait_noticed().exchange(true)) {
    policy.notice();
  }
}

Result<CachedStmt> prepare_single_value(Db& db, std::string_view sql, int parameter_count) {
  TRY_ASSIGN(auto stmt, db.prepare_cached(sql));
  const int expected = sqlite3_bind_parameter_count(stmt->raw());
  if (expected != parameter_count) {
    return fail(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", parameter_count, expected));
  }
  return stmt;
}

} // namespace detail

} // namespace cti::db
