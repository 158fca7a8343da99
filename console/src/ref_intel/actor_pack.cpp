/*
 * Reads an actor pack from JSON and writes its actors into the reference tables. parse_actor_pack
 * walks the top-level object with a strict json::Reader and hands each actor to read_actor, which
 * passes techniques, malware and sectors to their own record readers. Every object callback
 * returns false for a key it does not handle. import_actor_pack loads and parses the file, then
 * calls write_actor for each actor inside run_import_writes and stamps ref_metadata last.
 * Techniques are read and checked, but write_actor stores none of them.
 */
#include "ref_intel/actor_pack.hpp"

#include "ref_intel/pack_reading.hpp"
#include "ref_intel/ref_store.hpp"
#include "text/text_file.hpp"
#include "text/unicode.hpp"
#include "util/strict_json.hpp"

namespace cti::ref_intel {

namespace {

// Keyed on canonical_name: on a conflict every column takes the pack's value, so an optional field
// left out of the pack becomes NULL, and updated_at moves at every import even when nothing else
// changed.
constexpr std::string_view k_upsert_actor = R"sql(
INSERT INTO ref_actors(canonical_name, short_name, description, origin_country, motivation,
                       first_seen, last_seen, active, confidence, source_pack, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP)
ON CONFLICT(canonical_name) DO UPDATE SET
  short_name = excluded.short_name,
  description = excluded.description,
  origin_country = excluded.origin_country,
  motivation = excluded.motivation,
  first_seen = excluded.first_seen,
  last_seen = excluded.last_seen,
  active = excluded.active,
  confidence = excluded.confidence,
  source_pack = excluded.source_pack,
  updated_at = CURRENT_TIMESTAMP
)sql";

// Read back by name after the upsert, so the same query gives the id whether the row was inserted
// or updated.
constexpr std::string_view k_actor_id = R"sql(
SELECT id FROM ref_actors WHERE canonical_name = ?1
)sql";

// Aliases are only added: a row that conflicts is skipped, and an alias dropped from the pack
// stays in the table.
constexpr std::string_view k_insert_alias = R"sql(
INSERT OR IGNORE INTO ref_actor_aliases(actor_id, alias, alias_norm) VALUES (?1, ?2, ?3)
)sql";

// The WHERE clause leaves a link that already holds these values untouched: same result,
// no page rewritten at every start.
constexpr std::string_view k_upsert_actor_malware = R"sql(
INSERT INTO ref_actor_malware(actor_id, malware_id, confidence, note, source_pack)
VALUES (?1, ?2, ?3, NULL, ?4)
ON CONFLICT(actor_id, malware_id) DO UPDATE SET
  confidence = excluded.confidence,
  note = excluded.note,
  source_pack = excluded.source_pack
WHERE confidence IS NOT excluded.confidence OR note IS NOT excluded.note
   OR source_pack IS NOT excluded.source_pack
)sql";

constexpr std::string_view k_insert_sector = R"sql(
INSERT INTO ref_sectors(sector_name) VALUES (?1) ON CONFLICT(sector_name) DO NOTHING
)sql";

// Run after k_insert_sector, so the name has a row to find.
constexpr std::string_view k_sector_id = R"sql(
SELECT id FROM ref_sectors WHERE sector_name = ?1
)sql";

constexpr std::string_view k_upsert_actor_sector = R"sql(
INSERT INTO ref_actor_sectors(actor_id, sector_id, confidence, note, source_pack)
VALUES (?1, ?2, ?3, NULL, ?4)
ON CONFLICT(actor_id, sector_id) DO UPDATE SET
  confidence = excluded.confidence,
  note = excluded.note,
  source_pack = excluded.source_pack
WHERE confidence IS NOT excluded.confidence OR note IS NOT excluded.note
   OR source_pack IS NOT excluded.source_pack
)sql";

// technique_id is required and may not be null; a record without it, such as {"tactic": "x"},
// fails with the reader's missing-field error.
Result<TechniqueJson> read_technique_json(json::Reader& r) {
  TechniqueJson t;
  std::optional<std::string> id;
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "technique_id") {
      return read_required(r, id);
    }
    if (key == "technique_name") { // may be left out (empty text), but never null
      return read_field(r, t.technique_name);
    }
    for (auto [name, field] : {std::pair{"tactic", &t.tactic}, std::pair{"prevalence", &t.prevalence},
                               std::pair{"confidence", &t.confidence}}) {
      if (key == name) {
        return read_field(r, *field);
      }
    }
    return false;
  }));
  if (!id) {
    return tl::unexpected(r.missing("technique_id"));
  }
  t.technique_id = std::move(*id);
  return t;
}

Result<MalwareJson> read_malware(json::Reader& r) {
  using T = MalwareJson;
  return read_record<T>(r, {{"family_name", &T::family_name}},
                        {{"malware_type", &T::malware_type}, {"confidence", &T::confidence}});
}

Result<SectorJson> read_sector(json::Reader& r) {
  using T = SectorJson;
  return read_record<T>(r, {{"sector_name", &T::sector_name}}, {{"confidence", &T::confidence}});
}

// canonical_name is required; active is an optional boolean, with null and absent both leaving it
// empty; mitre_id is read here but write_actor does not store it.
Result<ActorJson> read_actor(json::Reader& r) {
  ActorJson a;
  std::optional<std::string> name;
  const std::pair<std::string_view, std::optional<std::string>*> text_fields[] = {
      {"mitre_id", &a.mitre_id},       {"short_name", &a.short_name},
      {"description", &a.description}, {"origin_country", &a.origin_country},
      {"motivation", &a.motivation},   {"first_seen", &a.first_seen},
      {"last_seen", &a.last_seen},     {"confidence", &a.confidence}};
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "canonical_name") {
      return read_required(r, name);
    }
    if (key == "active") {
      TRY_ASSIGN(a.active, r.opt_bool());
      return true;
    }
    if (key == "aliases") {
      return read_field(r, a.aliases);
    }
    if (key == "techniques") {
      return read_list(r, a.techniques, read_technique_json);
    }
    if (key == "malware") {
      return read_list(r, a.malware, read_malware);
    }
    if (key == "sectors") {
      return read_list(r, a.sectors, read_sector);
    }
    for (const auto& [field_name, field] : text_fields) {
      if (key == field_name) {
        return read_field(r, *field);
      }
    }
    return false;
  }));
  if (!name) {
    return tl::unexpected(r.missing("canonical_name"));
  }
  a.canonical_name = std::move(*name);
  return a;
}

// Writes one actor with its aliases, malware and sector links.
Result<void> write_actor(db::Db& db, const ActorJson& actor, const std::string& pack_name) {
  TRY_ASSIGN(auto upsert, db.prepare_cached(k_upsert_actor));
  // An absent or null active counts as active: nullopt gives 1, an explicit false gives 0.
  const std::int64_t active = actor.active.value_or(true) ? 1 : 0;
  TRY(run_stmt(*upsert, actor.canonical_name, actor.short_name, actor.description, actor.origin_country,
               actor.motivation, actor.first_seen, actor.last_seen, active, actor.confidence, pack_name));
  TRY_ASSIGN(const std::int64_t actor_id,
             db.query_row(
                 k_actor_id, [](db::Stmt& row) { return row.get_int(0); }, actor.canonical_name));

  TRY_ASSIGN(auto insert_alias, db.prepare_cached(k_insert_alias));
  // Each alias is stored with its normalized key beside it, so aliases that differ only in case or
  // spacing share one alias_norm.
  for (const std::string& alias : actor.aliases) {
    TRY(run_stmt(*insert_alias, actor_id, alias, alias_norm(alias)));
  }
  // Each family is first upserted into ref_malware under this pack's name, which overwrites that
  // family's type and source with this actor's entry, and is then linked to the actor by id.
  for (const MalwareJson& malware : actor.malware) {
    TRY_ASSIGN(const std::int64_t malware_id,
               upsert_ref_malware(db, malware.family_name, malware.malware_type, pack_name));
    TRY_ASSIGN(auto link, db.prepare_cached(k_upsert_actor_malware));
    TRY(run_stmt(*link, actor_id, malware_id, malware.confidence, pack_name));
  }
  // A sector name is inserted if new and then read back by name; the sector row carries no pack or
  // confidence, only the link does.
  for (const SectorJson& sector : actor.sectors) {
    TRY_ASSIGN(auto insert_sector, db.prepare_cached(k_insert_sector));
    TRY(run_stmt(*insert_sector, sector.sector_name));
    TRY_ASSIGN(const std::int64_t sector_id,
               db.query_row(
                   k_sector_id, [](db::Stmt& row) { return row.get_int(0); }, sector.sector_name));
    TRY_ASSIGN(auto link, db.prepare_cached(k_upsert_actor_sector));
    TRY(run_stmt(*link, actor_id, sector_id, sector.confidence, pack_name));
  }
  return {};
}

} // namespace

// pack_name and actors are both required, and has_actors tells an absent key from an empty list:
// {"pack_name":"p","actors":[]} parses to zero actors, while {"pack_name":"p"} fails as missing
// actors.
Result<ActorPack> parse_actor_pack(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  ActorPack pack;
  std::optional<std::string> pack_name;
  bool has_actors = false;
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "pack_name") {
      return read_required(r, pack_name);
    }
    if (key == "actors") {
      has_actors = true;
      return read_list(r, pack.actors, read_actor);
    }
    return false;
  }));
  if (!pack_name) {
    return tl::unexpected(r.missing("pack_name"));
  }
  if (!has_actors) {
    return tl::unexpected(r.missing("actors"));
  }
  pack.pack_name = std::move(*pack_name);
  return pack;
}

// Example: "  Blue  Team\tOne " trims to "Blue  Team\tOne", lowers to "blue  team\tone" and joins
// its pieces as "blue team one"; a blank alias gives an empty key.
std::string alias_norm(std::string_view alias) {
  const std::string lower = text::to_lower(text::trim(alias));
  std::string key;
  for (std::string_view piece : text::split_whitespace(lower)) {
    if (!key.empty()) {
      key += ' ';
    }
    key += piece;
  }
  return key;
}

Result<std::size_t> import_actor_pack(db::Db& db, const std::string& path, std::ostream& err) {
  // and_then passes the text to the parser only when the read succeeded, so either failure ends up
  // in pack's error.
  auto pack = text::read_text_file(path).and_then(parse_actor_pack);
  if (!pack) {
    err << "failed to load actor pack: " << pack.error().message << '\n';
    return 0;
  }
  return run_import_writes(db, [&]() -> Result<std::size_t> {
    for (const ActorJson& actor : pack->actors) {
      // The first failing actor ends the loop, and its error becomes the import's result with the
      // metadata left unstamped.
      TRY(write_actor(db, actor, pack->pack_name));
    }
    TRY(set_ref_metadata(db, "actor_pack_version", pack->pack_name));
    // The stamp is this fixed text, not a time.
    TRY(set_ref_metadata(db, "last_pack_imported_at", "runtime-import"));
    // Counts the actors in the pack; reaching this line means each of them was written.
    return pack->actors.size();
  });
}

} // namespace cti::ref_intel
