/*
 * Reads the actor reference tables with SQL and maps their rows into the structs of
 * actor_rows.hpp. query_actor_list and query_actor_detail are the two queries; read_actors runs
 * them in that order, and refresh_actors runs read_actors on a job of its own and merges the
 * outcome into ActorsState when it is polled. read_actor serves both the list statement and the
 * single-actor statement, reading columns by index, so the SELECT lists of those two statements
 * and read_actor must keep the same column order. The detail is read only after the list read
 * succeeds.
 */
#include "ref_intel_ui/actor_model.hpp"

#include "gui/database.hpp"
#include "gui/row_reads.hpp"

namespace cti::ref_intel_ui {

namespace {

using gui::collect_rows;
using gui::opt_utf8_text;
using gui::utf8_text;

// COLLATE NOCASE folds only ASCII letters, so names that differ in the case of other letters are
// ordered by their bytes.
constexpr std::string_view k_actor_list = R"sql(
SELECT id, canonical_name, short_name, description, origin_country, motivation, first_seen, last_seen,
       active, confidence, source_pack, created_at, updated_at
FROM ref_actors
ORDER BY canonical_name COLLATE NOCASE ASC
)sql";

// Same columns in the same order as k_actor_list, since read_actor reads both by position.
constexpr std::string_view k_one_actor = R"sql(
SELECT id, canonical_name, short_name, description, origin_country, motivation, first_seen, last_seen,
       active, confidence, source_pack, created_at, updated_at
FROM ref_actors
WHERE id = ?1
)sql";

// ?1 is bound to the actor id by detail_rows, as in the three statements below.
constexpr std::string_view k_aliases = R"sql(
SELECT alias FROM ref_actor_aliases WHERE actor_id = ?1 ORDER BY alias COLLATE NOCASE ASC
)sql";

// An inner join: a link whose technique is missing from ref_techniques yields no row. Rows are
// ordered by technique ID byte by byte.
constexpr std::string_view k_techniques = R"sql(
SELECT t.technique_id, t.technique_name, t.tactic, t.platform, at.prevalence, at.confidence, at.note
FROM ref_actor_techniques at
JOIN ref_techniques t ON t.technique_id = at.technique_id
WHERE at.actor_id = ?1
ORDER BY t.technique_id ASC
)sql";

// An inner join like k_techniques, ordered by family name without regard to ASCII case.
constexpr std::string_view k_malware = R"sql(
SELECT m.id, m.family_name, m.malware_type, am.confidence, am.note
FROM ref_actor_malware am
JOIN ref_malware m ON m.id = am.malware_id
WHERE am.actor_id = ?1
ORDER BY m.family_name COLLATE NOCASE ASC
)sql";

// Ordered by sector name without regard to ASCII case; a link without its sector row is dropped.
constexpr std::string_view k_sectors = R"sql(
SELECT s.id, s.sector_name, asec.confidence, asec.note
FROM ref_actor_sectors asec
JOIN ref_sectors s ON s.id = asec.sector_id
WHERE asec.actor_id = ?1
ORDER BY s.sector_name COLLATE NOCASE ASC
)sql";

// Maps the current row of either actor statement, column 0 to 12 in SELECT order; the first column
// read that fails ends it with that error.
Result<ActorRow> read_actor(db::Stmt& row) {
  ActorRow a;
  TRY_ASSIGN(a.id, row.get_int(0));
  TRY_ASSIGN(a.canonical_name, utf8_text(row, 1));
  TRY_ASSIGN(a.short_name, opt_utf8_text(row, 2));
  TRY_ASSIGN(a.description, opt_utf8_text(row, 3));
  TRY_ASSIGN(a.origin_country, opt_utf8_text(row, 4));
  TRY_ASSIGN(a.motivation, opt_utf8_text(row, 5));
  TRY_ASSIGN(a.first_seen, opt_utf8_text(row, 6));
  TRY_ASSIGN(a.last_seen, opt_utf8_text(row, 7));
  // Any non-zero integer counts as active; 2 gives true and 0 gives false.
  TRY_ASSIGN(const std::int64_t active, row.get_int(8));
  a.active = active != 0;
  TRY_ASSIGN(a.confidence, opt_utf8_text(row, 9));
  TRY_ASSIGN(a.source_pack, opt_utf8_text(row, 10));
  TRY_ASSIGN(a.created_at, opt_utf8_text(row, 11));
  TRY_ASSIGN(a.updated_at, opt_utf8_text(row, 12));
  return a;
}

// Runs a detail statement for actor `id` and maps every row with `read`.
template <class Read> auto detail_rows(db::Db& db, std::string_view sql, std::int64_t id, Read&& read) {
  using Rows = decltype(collect_rows(std::declval<db::Stmt&>(), read));
  // Rows is the exact type collect_rows returns for this reader, so the prepare and bind failures
  // below come back in that same Result type.
  auto stmt = db.prepare(sql);
  if (!stmt) {
    return Rows(tl::unexpected(std::move(stmt).error()));
  }
  if (auto bound = stmt->bind(1, id); !bound) {
    return Rows(tl::unexpected(std::move(bound).error()));
  }
  return collect_rows(*stmt, read);
}

} // namespace

// A prepare failure, such as a missing ref_actors table, comes back as the error with no rows.
Result<std::vector<ActorRow>> query_actor_list(db::Db& db) {
  TRY_ASSIGN(auto stmt, db.prepare(k_actor_list));
  return collect_rows(stmt, read_actor);
}

Result<std::optional<ActorDetail>> query_actor_detail(db::Db& db, std::int64_t id) {
  ActorDetail detail;
  {
    // The actor statement lives in this block, so it ends before any detail statement is prepared.
    TRY_ASSIGN(auto stmt, db.prepare(k_one_actor));
    TRY(stmt.bind(1, id));
    TRY_ASSIGN(const bool found, stmt.step());
    // No such actor gives an empty optional, and none of the four detail statements runs.
    if (!found) {
      return std::optional<ActorDetail>{};
    }
    TRY_ASSIGN(detail.actor, read_actor(stmt));
  }
  // Each detail list stops the whole read at its first failure, and the lists already read are
  // discarded with `detail`.
  TRY_ASSIGN(detail.aliases, detail_rows(db, k_aliases, id, [](db::Stmt& row) { return utf8_text(row, 0); }));
  TRY_ASSIGN(detail.techniques, detail_rows(db, k_techniques, id, [](db::Stmt& row) -> Result<ActorTechniqueRow> {
               ActorTechniqueRow t;
               TRY_ASSIGN(t.technique_id, utf8_text(row, 0));
               TRY_ASSIGN(t.technique_name, utf8_text(row, 1));
               TRY_ASSIGN(t.tactic, opt_utf8_text(row, 2));
               TRY_ASSIGN(t.platform, opt_utf8_text(row, 3));
               TRY_ASSIGN(t.prevalence, opt_utf8_text(row, 4));
               TRY_ASSIGN(t.confidence, opt_utf8_text(row, 5));
               TRY_ASSIGN(t.note, opt_utf8_text(row, 6));
               return t;
             }));
  TRY_ASSIGN(detail.malware, detail_rows(db, k_malware, id, [](db::Stmt& row) -> Result<ActorMalwareRow> {
               ActorMalwareRow m;
               TRY_ASSIGN(m.id, row.get_int(0));
               TRY_ASSIGN(m.family_name, utf8_text(row, 1));
               TRY_ASSIGN(m.malware_type, opt_utf8_text(row, 2));
               TRY_ASSIGN(m.confidence, opt_utf8_text(row, 3));
               TRY_ASSIGN(m.note, opt_utf8_text(row, 4));
               return m;
             }));
  TRY_ASSIGN(detail.sectors, detail_rows(db, k_sectors, id, [](db::Stmt& row) -> Result<ActorSectorRow> {
               ActorSectorRow s;
               TRY_ASSIGN(s.id, row.get_int(0));
               TRY_ASSIGN(s.sector_name, utf8_text(row, 1));
               TRY_ASSIGN(s.confidence, opt_utf8_text(row, 2));
               TRY_ASSIGN(s.note, opt_utf8_text(row, 3));
               return s;
             }));
  return std::optional<ActorDetail>(std::move(detail));
}

// The detail is read only when the list succeeded; with a failed list and selected id 7 this gives
// {error, 7, nullopt}.
ActorsRead read_actors(db::Db& db, std::optional<std::int64_t> selected_id) {
  ActorsRead read{query_actor_list(db), selected_id, std::nullopt};
  if (read.rows && selected_id) {
    read.detail = query_actor_detail(db, *selected_id);
  }
  return read;
}

// The worker captures the path and the selected id by value and touches nothing in `actors`; the
// completion captures `actors` by reference, so that state must still exist when the outcome is
// handled.
void refresh_actors(ActorsState& actors, const std::filesystem::path& db_path, const gui::ThreadStarter& start) {
  actors.list_read.start(
      [db_path, selected = actors.selected_id]() -> ActorsRead {
        // The worker opens a connection of its own; when opening fails, that error stands in for
        // the list and no detail is sent.
        auto db = gui::open_database(db_path);
        return db ? read_actors(*db, selected) : ActorsRead{tl::unexpected(db.error()), selected, std::nullopt};
      },
      [&actors](gui::Polled<ActorsRead> outcome) {
        // Any outcome other than an ActorsRead is reported as a disconnected worker, and the shown
        // state is kept.
        auto* read = std::get_if<ActorsRead>(&outcome);
        if (read == nullptr) {
          actors.error = "Actor list read worker disconnected";
          return;
        }
        if (!read->rows) {
          actors.error = "Failed to refresh actors: " + read->rows.error().message;
          // Only a missing database clears the list, the selection and the detail; any other
          // failure keeps what is shown.
          if (read->rows.error().fault == Fault::missing) {
            actors.rows.clear();
            actors.selected_id.reset();
            actors.detail.reset();
          }
          return;
        }
        actors.rows = std::move(*read->rows);
        actors.error.reset();
        // A click since the read began chose the actor shown, and reads it itself.
        if (!read->detail || actors.selected_id != read->selected_id || actors.detail_read.running()) {
          return;
        }
        // A failed detail read keeps the old detail and the selection, a found actor replaces the
        // detail, and an actor that is gone clears both the selection and the detail.
        if (!*read->detail) {
          actors.error = "Failed to refresh selected actor: " + read->detail->error().message;
        } else if (**read->detail) {
          actors.detail = std::move(***read->detail);
        } else {
          actors.selected_id.reset();
          actors.detail.reset();
        }
      },
      start);
}

} // namespace cti::ref_intel_ui
