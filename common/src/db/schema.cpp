/*
 * Builds the main store's schema and a few helpers around it. `init_schema` first switches the
 * file to WAL on its own, then runs five SQL parts in a fixed order. Each goes through
 * `exec_while_contended`, which retries while another connection's lock or WAL switch answers busy
 * or schema-changed, pausing as the process's lock-wait policy says. The item part and the tag
 * part are also run alone by `create_item_tables` and `init_tag_tables`. The items generation is
 * kept in the file's `user_version`, which `item_generation` reads and `advance_item_generation`
 * moves on.
 */
#include "db/schema.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace cti::db {

namespace {

constexpr std::string_view k_use_wal = "PRAGMA journal_mode=WAL";

// Turning a new file to WAL needs it to itself. While another connection writes it, or turns it
// to WAL at the same moment, SQLite answers "database is locked" (or, once the other one has
// switched it, "database schema has changed") at once instead of calling the busy handler.
// Programs started together on a new database meet exactly that, in the switch and in the batch
// that repeats it, so both are tried again for as long as the busy handler would have waited;
// every statement of either can run again.
Result<void> exec_while_contended(Db& db, std::string_view sql) {
  // The clock starts once, so `waited` covers every attempt and every pause between them, not just
  // the last attempt.
  const auto start = std::chrono::steady_clock::now();
  // The limit is the process-wide lock-wait policy's, so a policy that raises it for a long write
  // stretches this retry as well.
  const std::chrono::milliseconds limit = lock_wait_policy().limit;
  for (int attempts = 0;; ++attempts) {
    auto done = db.exec(sql);
    // The mask keeps only the primary result code. For example, `SQLITE_BUSY_SNAPSHOT` (517)
    // reduces to `SQLITE_BUSY` (5), so extended busy codes are retried too.
    const int code = db.last_error_code() & 0xFF;
    // Success, or any other failure such as a syntax or disk error, returns that result at once;
    // only busy and schema-changed answers are retried.
    if (done || (code != SQLITE_BUSY && code != SQLITE_SCHEMA)) {
      return done;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // Chooses the next sleep from the attempt count and the time waited so far, and gives nothing
    // once `waited` reaches `limit`. The tests show pauses doubling from 20 µs, so attempt 3 gets
    // 160 µs.
    const auto pause = detail::lock_wait_pause(attempts, waited, limit);
    // Past the limit, the last busy or schema error is returned unchanged.
    if (!pause) {
      return done;
    }
    // Reports the wait through the policy's notice; the lock-wait tests show it firing once per
    // policy, and only after `notice_after` has passed.
    detail::notice_lock_wait(waited);
    // Sleeps on the caller's thread, so `init_schema` can block its caller for up to the limit.
    std::this_thread::sleep_for(*pause);
  }
}

// The main schema batch: three pragmas, then the fifteen tables and their indexes, in parts run
// one after the other. The item tables and the tag tables are parts of their own because
// reset-db makes the first again and backfill-tags runs the second alone.
constexpr std::string_view k_main_pragmas = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys = ON;
)sql";

// `create_item_tables` runs this same text on its own, so rebuilt `items` and `iocs` tables match
// the ones `init_schema` creates.
constexpr std::string_view k_item_tables = R"sql(
CREATE TABLE IF NOT EXISTS items (
  id            INTEGER PRIMARY KEY,
  source        TEXT NOT NULL,
  source_url    TEXT NOT NULL,
  item_url      TEXT NOT NULL UNIQUE,
  title         TEXT,
  author        TEXT,
  ingested_at   TEXT,
  published_at  TEXT,
  first_seen_at TEXT,
  is_junk       INTEGER DEFAULT 0,
  country       TEXT,
  confidence    TEXT,
  content       TEXT,
  summary       TEXT
);
CREATE INDEX IF NOT EXISTS idx_pub ON items(published_at);
CREATE INDEX IF NOT EXISTS idx_first ON items(first_seen_at);
CREATE INDEX IF NOT EXISTS idx_junk ON items(is_junk);
CREATE UNIQUE INDEX IF NOT EXISTS idx_items_url ON items(item_url);
-- The day windows and orderings of the store's reads (both programs') compare these very
-- expressions, so the planner reads a window through them instead of every item; with the junk
-- flag beside the time, the junk filter and the counts need no table row.
CREATE INDEX IF NOT EXISTS idx_items_item_time ON items(datetime(COALESCE(published_at, first_seen_at)), is_junk);
CREATE INDEX IF NOT EXISTS idx_items_seen_time ON items(datetime(first_seen_at), is_junk);
CREATE INDEX IF NOT EXISTS idx_items_pub_time ON items(datetime(published_at));

CREATE TABLE IF NOT EXISTS iocs (
  id            INTEGER PRIMARY KEY,
  item_id       INTEGER NOT NULL,
  type          TEXT NOT NULL,
  value         TEXT NOT NULL,
  first_seen_at TEXT,
  ingested_at   TEXT,
  UNIQUE(item_id, type, value),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_iocs_type ON iocs(type);
CREATE INDEX IF NOT EXISTS idx_iocs_value ON iocs(value);
CREATE INDEX IF NOT EXISTS idx_iocs_item ON iocs(item_id);
-- The desktop weekly report's window of new IOCs, read through its time whether or not the
-- planner has statistics; the type beside it serves the count by type.
CREATE INDEX IF NOT EXISTS idx_iocs_seen_time ON iocs(datetime(first_seen_at), type);
)sql";

// `item_tags` references `tags` without a cascade, so with foreign keys on, a tag that is still
// linked to an item cannot be deleted.
constexpr std::string_view k_main_first = R"sql(
CREATE TABLE IF NOT EXISTS tags (
  id   INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS item_tags (
  item_id INTEGER NOT NULL,
  tag_id  INTEGER NOT NULL,
  UNIQUE(item_id, tag_id),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE,
  FOREIGN KEY(tag_id) REFERENCES tags(id)
);
CREATE INDEX IF NOT EXISTS idx_item_tags_item ON item_tags(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tags_tag ON item_tags(tag_id);

CREATE TABLE IF NOT EXISTS artifacts (
  id      INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  kind    TEXT NOT NULL,
  name    TEXT,
  content TEXT NOT NULL,
  UNIQUE(item_id, kind, content),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_artifacts_item ON artifacts(item_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_kind ON artifacts(kind);

CREATE TABLE IF NOT EXISTS twitter_checkpoints (
  id       INTEGER PRIMARY KEY,
  label    TEXT NOT NULL UNIQUE,
  since_id TEXT
);

CREATE TABLE IF NOT EXISTS twitter_users (
  id       INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  user_id  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS item_techniques (
  item_id        INTEGER NOT NULL,
  technique_id   TEXT NOT NULL,
  technique_name TEXT NOT NULL,
  UNIQUE(item_id, technique_id),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_item_tech_item ON item_techniques(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tech_tid ON item_techniques(technique_id);

CREATE TABLE IF NOT EXISTS ioc_enrichment (
  id          INTEGER PRIMARY KEY,
  ioc         TEXT NOT NULL,
  ioc_type    TEXT NOT NULL,
  vt_score    INTEGER,
  vt_hits     INTEGER,
  anyrun_tags TEXT,
  hybrid_tags TEXT,
  urlhaus_hit INTEGER,
  urlhaus_tags TEXT,
  first_seen  TEXT,
  last_seen   TEXT,
  enriched_at TEXT,
  UNIQUE(ioc, ioc_type)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ioc_enrichment_ioc_type ON ioc_enrichment(ioc, ioc_type);
)sql";

// Shared with `init_tag_tables`; every statement is `IF NOT EXISTS`, so running it again over
// existing tables changes nothing.
constexpr std::string_view k_tag_tables = R"sql(
CREATE TABLE IF NOT EXISTS item_cves (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  cve     TEXT NOT NULL,
  PRIMARY KEY(item_id, cve)
);

CREATE TABLE IF NOT EXISTS item_malware (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  family  TEXT NOT NULL,
  PRIMARY KEY(item_id, family)
);
CREATE INDEX IF NOT EXISTS idx_item_cves_cve ON item_cves(cve);
CREATE INDEX IF NOT EXISTS idx_item_malware_family ON item_malware(family);
CREATE INDEX IF NOT EXISTS idx_item_cves_item ON item_cves(item_id);
CREATE INDEX IF NOT EXISTS idx_item_malware_item ON item_malware(item_id);
)sql";

// `item_attack_flows` uses `item_id` itself as its primary key, so an item holds at most one flow.
constexpr std::string_view k_main_last = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS item_attack_flows (
  item_id      INTEGER PRIMARY KEY,
  flow_json    TEXT NOT NULL,
  generated_at TEXT NOT NULL,
  source       TEXT NOT NULL DEFAULT 'generated_text',
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS item_observables (
  id         INTEGER PRIMARY KEY,
  item_id    INTEGER NOT NULL,
  kind       TEXT NOT NULL,
  value      TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0.7,
  evidence   TEXT,
  UNIQUE(item_id, kind, value),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_item_observables_item ON item_observables(item_id);
CREATE INDEX IF NOT EXISTS idx_item_observables_kind ON item_observables(kind);
CREATE INDEX IF NOT EXISTS idx_item_observables_value ON item_observables(value);

CREATE TABLE IF NOT EXISTS item_behaviors (
  id                 INTEGER PRIMARY KEY,
  item_id            INTEGER NOT NULL,
  behavior_type      TEXT NOT NULL,
  logsource_product  TEXT NOT NULL DEFAULT 'windows',
  logsource_category TEXT NOT NULL,
  sigma_fields       TEXT NOT NULL,
  attack_tags        TEXT,
  confidence         REAL NOT NULL,
  score              INTEGER NOT NULL DEFAULT 0,
  evidence           TEXT,
  command_lines      TEXT,
  artifacts          TEXT,
  source_observables TEXT,
  UNIQUE(item_id, behavior_type, evidence),
  FOREIGN KEY(item_id) REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_item_behaviors_item ON item_behaviors(item_id);
CREATE INDEX IF NOT EXISTS idx_item_behaviors_type ON item_behaviors(behavior_type);
CREATE INDEX IF NOT EXISTS idx_item_behaviors_score ON item_behaviors(score);
)sql";

// Pulled STIX objects, kept whole; created by taxii-ingest on the file it pulls into, which may
// never have seen the main schema.
constexpr std::string_view k_stix_objects =
    R"sql(CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT))sql";

} // namespace

Result<void> init_schema(Db& db) {
  TRY(exec_while_contended(db, k_use_wal));
  // A part that fails returns at once and the later parts are not run, while the parts before it
  // stay created.
  for (const std::string_view part : {k_main_pragmas, k_item_tables, k_main_first, k_tag_tables, k_main_last}) {
    TRY(exec_while_contended(db, part));
  }
  return {};
}

Result<void> init_tag_tables(Db& db) {
  // A deferred transaction asks for no write lock at `BEGIN`. If a statement fails, the function
  // returns before the commit and `tx` rolls back, so the tag tables are never left half created.
  TRY_ASSIGN(Tx tx, Tx::begin_deferred(db));
  TRY(db.exec(k_tag_tables));
  return tx.commit();
}

// Unlike the main batch, this runs once with no retry on contention.
Result<void> init_stix_objects(Db& db) { return db.exec(k_stix_objects); }

Error naming_missing_item(Db& db, std::int64_t item_id, Error error) {
  // `found` holds an empty optional only when no row matched. When the lookup itself fails, or the
  // item exists, the original `error` is returned as it came, so the item is named only when its
  // absence is confirmed.
  if (const auto found = query_single_int(db, "SELECT id FROM items WHERE id = ?1", item_id); found && !*found) {
    return naming(fmt::format("no item with item_id={}", item_id))(std::move(error));
  }
  return error;
}

// Runs the same `k_item_tables` text as `init_schema`, with no transaction or retry of its own.
Result<void> create_item_tables(Db& db) { return db.exec(k_item_tables); }

Result<std::int64_t> item_generation(Db& db) {
  // `user_version` is 0 on a new file, so the first generation is 0; `value_or` also turns a
  // missing row into 0.
  TRY_ASSIGN(const auto generation, query_single_int(db, "PRAGMA user_version"));
  return generation.value_or(0);
}

Result<void> advance_item_generation(Db& db) {
  TRY_ASSIGN(const std::int64_t generation, item_generation(db));
  return db.exec(fmt::format("PRAGMA user_version = {}", generation + 1));
}

} // namespace cti::db
