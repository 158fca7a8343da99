/*
 * Reads the technique pack's three lists and writes them into the reference tables.
 * parse_mitre_baseline fills techniques, actor-technique links and procedure examples, each list
 * through read_record, and write_pack then writes them in that order inside run_import_writes.
 * Links and procedures name their actor by canonical name and are resolved through
 * actor_id_by_name, so they need the actor to be in ref_actors already. An entry whose actor is
 * not found is reported on err and skipped.
 */
#include "ref_intel/mitre_pack.hpp"

#include <utility>

#include "ref_intel/pack_reading.hpp"
#include "ref_intel/ref_store.hpp"
#include "text/text_file.hpp"
#include "util/strict_json.hpp"

namespace cti::ref_intel {

namespace {

// The stored source_pack stays what the first insert wrote; rows already holding the
// pack's values are left untouched (same result, no rewrite at every start).
constexpr std::string_view k_upsert_technique = R"sql(
INSERT INTO ref_techniques(technique_id, technique_name, tactic, platform, description, source_pack)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(technique_id) DO UPDATE SET
  technique_name = excluded.technique_name,
  tactic = excluded.tactic,
  platform = excluded.platform,
  description = excluded.description
WHERE technique_name IS NOT excluded.technique_name OR tactic IS NOT excluded.tactic
   OR platform IS NOT excluded.platform OR description IS NOT excluded.description
)sql";

// On a conflict the link takes the pack's values, including its source_pack; the WHERE leaves a
// row that already holds them untouched.
constexpr std::string_view k_upsert_actor_technique = R"sql(
INSERT INTO ref_actor_techniques(actor_id, technique_id, prevalence, confidence, note, source_pack)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(actor_id, technique_id) DO UPDATE SET
  prevalence = excluded.prevalence,
  confidence = excluded.confidence,
  note = excluded.note,
  source_pack = excluded.source_pack
WHERE prevalence IS NOT excluded.prevalence OR confidence IS NOT excluded.confidence
   OR note IS NOT excluded.note OR source_pack IS NOT excluded.source_pack
)sql";

// Procedures are only inserted: a row that conflicts is skipped, and no stored procedure is
// updated.
constexpr std::string_view k_insert_procedure = R"sql(
INSERT OR IGNORE INTO ref_actor_technique_procedures(
  actor_id, technique_id, procedure_text, context_type, context_name,
  reference_name, reference_url, reference_external_id, source_pack)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
)sql";

// LIMIT 1 makes step give at most one row, whatever the table holds.
constexpr std::string_view k_actor_id_by_name = R"sql(
SELECT id FROM ref_actors WHERE canonical_name = ?1 LIMIT 1
)sql";

// Techniques are written with this label, and links and procedures with the next one.
constexpr std::string_view k_technique_source_pack = "baseline";
constexpr std::string_view k_link_source_pack = "mitre_tech_baseline";

// technique_id and technique_name must be present and not null; the other three fields may be
// absent or null.
Result<ImportTechnique> read_technique(json::Reader& r) {
  using T = ImportTechnique;
  return read_record<T>(r, {{"technique_id", &T::technique_id}, {"technique_name", &T::technique_name}},
                        {{"tactic", &T::tactic}, {"platform", &T::platform}, {"description", &T::description}});
}

Result<ImportActorTechnique> read_actor_technique(json::Reader& r) {
  using T = ImportActorTechnique;
  return read_record<T>(r, {{"actor_name", &T::actor_name}, {"technique_id", &T::technique_id}},
                        {{"prevalence", &T::prevalence}, {"confidence", &T::confidence}, {"note", &T::note}});
}

// A procedure needs its actor, its technique and its text; the context and reference fields are
// optional.
Result<ImportActorTechniqueProcedure> read_procedure(json::Reader& r) {
  using T = ImportActorTechniqueProcedure;
  return read_record<T>(
      r, {{"actor_name", &T::actor_name}, {"technique_id", &T::technique_id}, {"procedure_text", &T::procedure_text}},
      {{"context_type", &T::context_type},
       {"context_name", &T::context_name},
       {"reference_name", &T::reference_name},
       {"reference_url", &T::reference_url},
       {"reference_external_id", &T::reference_external_id}});
}

Result<std::size_t> write_pack(db::Db& db, const MitreBaselinePack& pack, std::ostream& err) {
  std::size_t count = 0;
  TRY_ASSIGN(auto upsert_technique, db.prepare_cached(k_upsert_technique));
  for (const ImportTechnique& t : pack.techniques) {
    TRY(run_stmt(*upsert_technique, t.technique_id, t.technique_name, t.tactic, t.platform, t.description,
                 k_technique_source_pack));
    // The count grows for every statement run, even one that changed no row. Example: 3
    // techniques, 2 links of which one names an unknown actor, and 1 procedure give 3 + 1 + 1 = 5.
    ++count;
  }

  TRY_ASSIGN(auto upsert_link, db.prepare_cached(k_upsert_actor_technique));
  for (const ImportActorTechnique& link : pack.actor_techniques) {
    // A database error ends the import; an unknown actor only yields an empty id.
    TRY_ASSIGN(auto actor_id, actor_id_by_name(db, link.actor_name));
    if (!actor_id) {
      err << "MITRE actor-technique skipped, actor not found: " << link.actor_name << " -> " << link.technique_id
          << '\n';
      continue;
    }
    TRY(run_stmt(*upsert_link, *actor_id, link.technique_id, link.prevalence, link.confidence, link.note,
                 k_link_source_pack));
    ++count;
  }

  TRY_ASSIGN(auto insert_procedure, db.prepare_cached(k_insert_procedure));
  for (const ImportActorTechniqueProcedure& p : pack.actor_technique_procedures) {
    TRY_ASSIGN(auto actor_id, actor_id_by_name(db, p.actor_name));
    if (!actor_id) {
      err << "MITRE procedure skipped, actor not found: " << p.actor_name << " -> " << p.technique_id << '\n';
      continue;
    }
    TRY(run_stmt(*insert_procedure, *actor_id, p.technique_id, p.procedure_text, p.context_type, p.context_name,
                 p.reference_name, p.reference_url, p.reference_external_id, k_link_source_pack));
    ++count;
  }

  // The version stamp is this fixed name, whatever the pack holds.
  TRY(set_ref_metadata(db, "mitre_pack_version", "mitre_tech_baseline"));
  TRY(set_ref_metadata(db, "last_pack_imported_at", "runtime-import"));
  return count;
}

} // namespace

// No key is required: {} parses to an empty pack, and write_pack still stamps ref_metadata after
// it.
Result<MitreBaselinePack> parse_mitre_baseline(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  MitreBaselinePack pack;
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "techniques") {
      return read_list(r, pack.techniques, read_technique);
    }
    if (key == "actor_techniques") {
      return read_list(r, pack.actor_techniques, read_actor_technique);
    }
    if (key == "actor_technique_procedures") {
      return read_list(r, pack.actor_technique_procedures, read_procedure);
    }
    return false;
  }));
  return pack;
}

// Binds the name to ?1 and steps once: no row gives an empty optional, otherwise column 0 is the
// id.
Result<std::optional<std::int64_t>> actor_id_by_name(db::Db& db, std::string_view name) {
  TRY_ASSIGN(auto stmt, db.prepare_cached(k_actor_id_by_name));
  TRY(stmt->bind(1, name));
  TRY_ASSIGN(bool has_row, stmt->step());
  if (!has_row) {
    return std::optional<std::int64_t>{};
  }
  TRY_ASSIGN(auto id, stmt->get_int(0));
  return std::optional<std::int64_t>(id);
}

Result<std::size_t> import_mitre_baseline(db::Db& db, const std::string& path, std::ostream& err) {
  auto pack = text::read_text_file(path).and_then(parse_mitre_baseline);
  if (!pack) {
    err << "failed to load MITRE baseline pack: " << pack.error().message << '\n';
    return 0;
  }
  // err is passed on, so the skipped-entry messages go to the same stream as the load failure.
  return run_import_writes(db, [&] { return write_pack(db, *pack, err); });
}

} // namespace cti::ref_intel
