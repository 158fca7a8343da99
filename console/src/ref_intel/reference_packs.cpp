#include "ref_intel/reference_packs.hpp"

#include <sstream>
#include <string_view>

#include <sys/stat.h>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "ref_intel/actor_pack.hpp"
#include "ref_intel/malware_pack.hpp"
#include "ref_intel/mitre_pack.hpp"
#include "ref_intel/ref_store.hpp"

namespace fs = std::filesystem;

namespace cti::ref_intel {

namespace {

constexpr std::string_view k_actor_file = "actors_mitre_baseline.json";
constexpr std::string_view k_mitre_file = "mitre_tech_baseline.json";
constexpr std::string_view k_malware_file = "malware_families.json";

constexpr std::string_view k_fingerprint_key = "reference_packs_fingerprint";

constexpr std::string_view k_stored_fingerprint = R"sql(
SELECT value FROM ref_metadata WHERE key = ?1
)sql";

// Identifies the three pack files as they are now, and the program version that imports
// them (a newer importer may write the same packs differently). It relies on the file's
// identity, size and change times rather than reading its content: no write to a file leaves
// its ctime unchanged, and reading several megabytes would cost more than the check is meant
// to save.
std::string packs_fingerprint(const fs::path& dir) {
  std::string fingerprint = CTI_VERSION;
  for (std::string_view name : {k_actor_file, k_mitre_file, k_malware_file}) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0) {
      fingerprint += " -";
      continue;
    }
    fingerprint += fmt::format(" {:x}:{:x}:{:x}:{}.{:09}:{}.{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  }
  return fingerprint;
}

// The rows of every table the imports fill; only the imports write them.
constexpr std::string_view k_row_counts = R"sql(
SELECT (SELECT count(*) FROM ref_actors) || ' ' || (SELECT count(*) FROM ref_actor_aliases) || ' ' ||
       (SELECT count(*) FROM ref_techniques) || ' ' || (SELECT count(*) FROM ref_actor_techniques) || ' ' ||
       (SELECT count(*) FROM ref_malware) || ' ' || (SELECT count(*) FROM ref_actor_technique_procedures) || ' ' ||
       (SELECT count(*) FROM ref_actor_malware) || ' ' || (SELECT count(*) FROM ref_sectors) || ' ' ||
       (SELECT count(*) FROM ref_actor_sectors)
)sql";

// The packs' fingerprint and what the reference tables hold now: rows that another program
// deleted since the last import make the two differ, and the packs are imported again.
Result<std::string> store_state(db::Db& db, const std::string& fingerprint) {
  TRY_ASSIGN(const std::string rows, db.query_row(k_row_counts, [](db::Stmt& row) { return row.get_text(0); }));
  return fingerprint + " rows " + rows;
}

bool unchanged_since_clean_import(db::Db& db, const std::string& fingerprint) {
  auto stored = db.query_row(
      k_stored_fingerprint, [](db::Stmt& row) { return row.get_text(0); }, k_fingerprint_key);
  auto now = store_state(db, fingerprint);
  return stored && now && *stored == *now;
}

} // namespace

void load_reference_packs(db::Db& db, const Result<std::filesystem::path>& dir, std::ostream& err) {
  if (!dir) {
    err << "reference packs skipped: " << dir.error().message << '\n';
    return;
  }
  // The desktop program starts this program for every job, so re-importing the same packs
  // row by row at every start would dominate its start-up. Packs identical to those of the
  // last import that ran without a single message would write the same rows again (only
  // the updated_at stamps of actors and families would move), so that work is skipped.
  const std::string fingerprint = packs_fingerprint(*dir);
  if (unchanged_since_clean_import(db, fingerprint)) {
    return;
  }
  // Several processes often start together (desktop jobs); the first to get the write lock
  // imports while the others wait, then find the packs imported and skip them. Without the
  // lock within the busy timeout, each import still tries on its own and reports its error.
  auto lock = db::Tx::begin_immediate(db);
  if (lock && unchanged_since_clean_import(db, fingerprint)) {
    (void)lock->commit();
    return;
  }

  std::ostringstream messages;
  // The technique pack finds actors by canonical name, so the actor pack goes first.
  if (auto imported = import_actor_pack(db, paths::path_text(*dir / k_actor_file), messages); !imported) {
    messages << "actor pack import skipped: " << imported.error().message << '\n';
  }
  if (auto imported = import_mitre_baseline(db, paths::path_text(*dir / k_mitre_file), messages); !imported) {
    messages << "mitre tech pack import skipped: " << imported.error().message << '\n';
  }
  if (auto imported = import_malware_pack(db, *dir / k_malware_file); !imported) {
    messages << "malware pack import failed: " << imported.error().message << '\n';
  }
  const std::string printed = std::move(messages).str();
  if (printed.empty()) {
    // A failure to record the state only means the next start imports again.
    if (auto state = store_state(db, fingerprint)) {
      (void)set_ref_metadata(db, k_fingerprint_key, *state);
    }
  }
  if (lock) {
    if (auto committed = lock->commit(); !committed) {
      err << printed << "reference packs not saved: " << committed.error().message << '\n';
      return;
    }
  }
  err << printed;
}

} // namespace cti::ref_intel
