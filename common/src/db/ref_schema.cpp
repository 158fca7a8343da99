#include "db/ref_schema.hpp"

#include <utility>
#include <vector>

namespace cti::db {

namespace {

// Read by both programs: table and column names are part of the stored format.
constexpr std::string_view k_ref_schema = R"sql(
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS ref_actors (
  id             INTEGER PRIMARY KEY,
  canonical_name TEXT NOT NULL UNIQUE,
  short_name     TEXT,
  description    TEXT,
  origin_country TEXT,
  motivation     TEXT,
  first_seen     TEXT,
  last_seen      TEXT,
  active         INTEGER NOT NULL DEFAULT 1,
  confidence     TEXT,
  source_pack    TEXT,
  created_at     TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at     TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_ref_actors_name ON ref_actors(canonical_name);
CREATE INDEX IF NOT EXISTS idx_ref_actors_origin ON ref_actors(origin_country);

CREATE TABLE IF NOT EXISTS ref_actor_aliases (
  id         INTEGER PRIMARY KEY,
  actor_id   INTEGER NOT NULL,
  alias      TEXT NOT NULL,
  alias_norm TEXT NOT NULL,
  UNIQUE(actor_id, alias),
  UNIQUE(alias_norm),
  FOREIGN KEY(actor_id) REFERENCES ref_actors(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_ref_actor_aliases_actor ON ref_actor_aliases(actor_id);
CREATE INDEX IF NOT EXISTS idx_ref_actor_aliases_norm ON ref_actor_aliases(alias_norm);

CREATE TABLE IF NOT EXISTS ref_techniques (
  technique_id   TEXT PRIMARY KEY,
  technique_name TEXT NOT NULL,
  tactic         TEXT,
  platform       TEXT,
  description    TEXT,
  source_pack    TEXT,
  created_at     TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at     TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_ref_techniques_name ON ref_techniques(technique_name);

CREATE TABLE IF NOT EXISTS ref_actor_techniques (
  actor_id     INTEGER NOT NULL,
  technique_id TEXT NOT NULL,
  prevalence   TEXT,
  confidence   TEXT,
  note         TEXT,
  source_pack  TEXT,
  PRIMARY KEY(actor_id, technique_id),
  FOREIGN KEY(actor_id) REFERENCES ref_actors(id) ON DELETE CASCADE,
  FOREIGN KEY(technique_id) REFERENCES ref_techniques(technique_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_ref_actor_techniques_tid ON ref_actor_techniques(technique_id);

CREATE TABLE IF NOT EXISTS ref_malware (
  id           INTEGER PRIMARY KEY,
  family_name  TEXT NOT NULL UNIQUE,
  description  TEXT,
  malware_type TEXT,
  source_pack  TEXT,
  created_at   TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at   TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS ref_actor_technique_procedures (
  id                    INTEGER PRIMARY KEY AUTOINCREMENT,
  actor_id              INTEGER NOT NULL,
  technique_id          TEXT NOT NULL,
  procedure_text        TEXT NOT NULL,
  context_type          TEXT,
  context_name          TEXT,
  reference_name        TEXT,
  reference_url         TEXT,
  reference_external_id TEXT,
  source_pack           TEXT,
  created_at            TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at            TEXT DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (actor_id) REFERENCES ref_actors(id) ON DELETE CASCADE,
  FOREIGN KEY (technique_id) REFERENCES ref_techniques(technique_id) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ref_actor_technique_procedures_unique
  ON ref_actor_technique_procedures(actor_id, technique_id, procedure_text);

CREATE INDEX IF NOT EXISTS idx_ref_malware_name ON ref_malware(family_name);

CREATE TABLE IF NOT EXISTS ref_actor_malware (
  actor_id    INTEGER NOT NULL,
  malware_id  INTEGER NOT NULL,
  confidence  TEXT,
  note        TEXT,
  source_pack TEXT,
  PRIMARY KEY(actor_id, malware_id),
  FOREIGN KEY(actor_id) REFERENCES ref_actors(id) ON DELETE CASCADE,
  FOREIGN KEY(malware_id) REFERENCES ref_malware(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_ref_actor_malware_malware ON ref_actor_malware(malware_id);

CREATE TABLE IF NOT EXISTS ref_sectors (
  id          INTEGER PRIMARY KEY,
  sector_name TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS ref_actor_sectors (
  actor_id    INTEGER NOT NULL,
  sector_id   INTEGER NOT NULL,
  confidence  TEXT,
  note        TEXT,
  source_pack TEXT,
  PRIMARY KEY(actor_id, sector_id),
  FOREIGN KEY(actor_id) REFERENCES ref_actors(id) ON DELETE CASCADE,
  FOREIGN KEY(sector_id) REFERENCES ref_sectors(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_ref_actor_sectors_sector ON ref_actor_sectors(sector_id);

CREATE TABLE IF NOT EXISTS ref_metadata (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Seeds fill absent keys only, so what an import wrote is never set back.
constexpr std::string_view k_seed_metadata = R"sql(
INSERT OR IGNORE INTO ref_metadata(key, value) VALUES (?1, ?2)
)sql";
// Yields a row holding 1 when the key exists and no row otherwise, which `query_single_int`
// returns as an empty optional; only presence is tested, never the stored value.
constexpr std::string_view k_has_metadata = R"sql(SELECT 1 FROM ref_metadata WHERE key = ?1)sql";

// The four keys with the values a new store starts from: `ref_schema_version` starts at 1, and the
// pack keys hold the placeholders none and never.
constexpr std::pair<std::string_view, std::string_view> k_seeds[] = {
    {"ref_schema_version", "1"},
    {"actor_pack_version", "none"},
    {"mitre_pack_version", "none"},
    {"last_pack_imported_at", "never"},
};

} // namespace

Result<void> init_ref_schema(Db& db) {
  // The batch must run before any lookup, because `k_has_metadata` reads `ref_metadata`; on a new
  // file the first lookup would otherwise fail with no such table.
  TRY(db.exec(k_ref_schema));
  // A store that has its seeds is only read: even an insert that is ignored takes the write
  // lock, and would keep a command that only reads waiting for another program's write.
  std::vector<std::pair<std::string_view, std::string_view>> missing;
  // Keys are checked one by one in the order of `k_seeds`. For example, when only
  // `ref_schema_version` exists, `missing` ends up holding the three pack keys in their listed
  // order.
  for (const auto& seed : k_seeds) {
    // A failing lookup returns its error at once, before anything is written.
    TRY_ASSIGN(const auto present, query_single_int(db, k_has_metadata, seed.first));
    if (!present) {
      missing.push_back(seed);
    }
  }
  // When all four keys were found, the call ends having only read.
  if (missing.empty()) {
    return {};
  }
  // An immediate transaction takes the write lock at its start. If another program seeds the same
  // key between the lookup and this point, `INSERT OR IGNORE` skips it instead of failing on the
  // primary key.
  TRY_ASSIGN(Tx tx, Tx::begin_immediate(db));
  for (const auto& [key, value] : missing) {
    // A failing insert returns before the commit. `tx` is then destroyed without committing, which
    // rolls back any seeds already inserted.
    TRY(db.execute(k_seed_metadata, key, value));
  }
  // The commit's own result is returned; a commit that fails leaves no transaction open.
  return tx.commit();
}

} // namespace cti::db
