/*
 * Holds the store writes shared by the pack imports, each run through run_stmt on a statement from
 * prepare_cached.
 */
#include "ref_intel/ref_store.hpp"

namespace cti::ref_intel {

namespace {

// Unlike the link upserts, this one has no WHERE guard, so each call rewrites the family's row
// even when its values are unchanged.
constexpr std::string_view k_upsert_malware = R"sql(
INSERT INTO ref_malware(family_name, description, malware_type, source_pack, updated_at)
VALUES (?1, NULL, ?2, ?3, CURRENT_TIMESTAMP)
ON CONFLICT(family_name) DO UPDATE SET
  description = excluded.description,
  malware_type = excluded.malware_type,
  source_pack = excluded.source_pack,
  updated_at = CURRENT_TIMESTAMP
)sql";

constexpr std::string_view k_malware_id = R"sql(
SELECT id FROM ref_malware WHERE family_name = ?1
)sql";

// Each key holds one value: a later write replaces the earlier one.
constexpr std::string_view k_set_metadata = R"sql(
INSERT INTO ref_metadata(key, value) VALUES (?1, ?2)
ON CONFLICT(key) DO UPDATE SET value = excluded.value
)sql";

} // namespace

Result<std::int64_t> upsert_ref_malware(db::Db& db, std::string_view family_name,
                                        const std::optional<std::string>& malware_type,
                                        const std::optional<std::string>& source_pack) {
  TRY_ASSIGN(auto upsert, db.prepare_cached(k_upsert_malware));
  TRY(run_stmt(*upsert, family_name, malware_type, source_pack));
  // The id is read back by family name, which finds the row whether the upsert inserted or updated
  // it.
  return db.query_row(
      k_malware_id, [](db::Stmt& row) { return row.get_int(0); }, family_name);
}

Result<void> set_ref_metadata(db::Db& db, std::string_view key, std::string_view value) {
  TRY_ASSIGN(auto stmt, db.prepare_cached(k_set_metadata));
  TRY(run_stmt(*stmt, key, value));
  return {};
}

} // namespace cti::ref_intel
