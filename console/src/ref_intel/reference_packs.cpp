#include "ref_intel/reference_packs.hpp"

#include <array>
#include <optional>
#include <sstream>
#include <string_view>

#include <sodium.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "ref_intel/actor_pack.hpp"
#include "ref_intel/malware_pack.hpp"
#include "ref_intel/mitre_pack.hpp"
#include "ref_intel/ref_store.hpp"
#include "util/file.hpp"

namespace fs = std::filesystem;

namespace cti::ref_intel {

namespace {

constexpr std::string_view k_actor_file = "actors_mitre_baseline.json";
constexpr std::string_view k_mitre_file = "mitre_tech_baseline.json";
constexpr std::string_view k_malware_file = "malware_families.json";

constexpr std::string_view k_fingerprint_key = "reference_packs_fingerprint";
// What the import that the fingerprint describes printed, printed again at every start it holds.
constexpr std::string_view k_messages_key = "reference_packs_messages";

constexpr std::string_view k_stored_metadata = R"sql(
SELECT value FROM ref_metadata WHERE key = ?1
)sql";

// Identifies the three pack files as they are now, and the program version that imports
// them (a newer importer may write the same packs differently). It relies on the file's
// identity, size and change times rather than reading its content: no write to a file leaves
// its ctime unchanged, and it costs a start next to nothing.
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

// The packs' content and the program version, as a BLAKE2b hash (empty when the library cannot
// start). Another installation of the
// program (the desktop program's beside a console one, a copy) has the same packs as other
// files: their content tells that the store needs no import, where the files' times do not.
std::string packs_digest(const fs::path& dir) {
  if (sodium_init() < 0) {
    return {}; // no content to compare: the files alone tell
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  const auto add = [&state](std::string_view bytes) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  add(CTI_VERSION);
  for (std::string_view name : {k_actor_file, k_mitre_file, k_malware_file}) {
    const auto content = file::read_input(dir / name, file::k_max_data_file);
    // The length first, so that the bytes of one pack cannot pass for those of the next.
    add(content ? fmt::format("\n{}:{}\n", name, content->size()) : fmt::format("\n{}: -\n", name));
    if (content) {
      add(*content);
    }
  }
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  std::string text(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), hash.data(), hash.size());
  text.pop_back();
  return text;
}

// The packs of a folder, as the stored state of the last import names them: by their files,
// else (read once, when the files differ) by their content.
class PacksIdentity {
public:
  explicit PacksIdentity(fs::path dir) : dir_(std::move(dir)), fingerprint_(packs_fingerprint(dir_)) {}

  const std::string& fingerprint() const { return fingerprint_; }
  const std::string& digest() {
    if (!digest_) {
      digest_ = packs_digest(dir_);
    }
    return *digest_;
  }

private:
  fs::path dir_;
  std::string fingerprint_;
  std::optional<std::string> digest_;
};

// The rows of every table the imports fill; only the imports write them.
constexpr std::string_view k_row_counts = R"sql(
SELECT (SELECT count(*) FROM ref_actors) || ' ' || (SELECT count(*) FROM ref_actor_aliases) || ' ' ||
       (SELECT count(*) FROM ref_techniques) || ' ' || (SELECT count(*) FROM ref_actor_techniques) || ' ' ||
       (SELECT count(*) FROM ref_malware) || ' ' || (SELECT count(*) FROM ref_actor_technique_procedures) || ' ' ||
       (SELECT count(*) FROM ref_actor_malware) || ' ' || (SELECT count(*) FROM ref_sectors) || ' ' ||
       (SELECT count(*) FROM ref_actor_sectors)
)sql";

constexpr std::string_view k_content_mark = " content ";
constexpr std::string_view k_rows_mark = " rows ";

Result<std::string> reference_rows(db::Db& db) {
  return db.query_row(k_row_counts, [](db::Stmt& row) { return row.get_text(0); });
}

// The state an import leaves: the packs' files and content, and what the reference tables hold.
// Rows that another program deleted since the last import make the state differ, and the packs
// are imported again.
Result<std::string> store_state(db::Db& db, PacksIdentity& packs) {
  TRY_ASSIGN(const std::string rows, reference_rows(db));
  return packs.fingerprint() + std::string(k_content_mark) + packs.digest() + std::string(k_rows_mark) + rows;
}

// True when `stored`, the state of the last import, holds for the packs and the rows as they
// are now: by the packs' files, or else by their content.
bool state_holds(std::string_view stored, PacksIdentity& packs, std::string_view rows) {
  const std::size_t content_at = stored.find(k_content_mark);
  const std::size_t rows_at = stored.rfind(k_rows_mark);
  if (content_at == std::string_view::npos || rows_at == std::string_view::npos || rows_at < content_at ||
      stored.substr(rows_at + k_rows_mark.size()) != rows) {
    return false;
  }
  const std::size_t digest_at = content_at + k_content_mark.size();
  if (stored.substr(0, content_at) == packs.fingerprint()) {
    return true;
  }
  return !packs.digest().empty() && stored.substr(digest_at, rows_at - digest_at) == packs.digest();
}

// What the import printed, when the packs and the store are as that import left them.
std::optional<std::string> unchanged_since_import(db::Db& db, PacksIdentity& packs) {
  const auto stored = db::query_single_text(db, k_stored_metadata, k_fingerprint_key);
  const auto rows = reference_rows(db);
  if (!stored || !*stored || !rows || !state_holds(**stored, packs, *rows)) {
    return std::nullopt;
  }
  const auto messages = db::query_single_text(db, k_stored_metadata, k_messages_key);
  if (!messages) {
    return std::nullopt;
  }
  return messages->value_or("");
}

} // namespace

Result<void> load_reference_packs(db::Db& db, const Result<std::filesystem::path>& dir, std::ostream& err) {
  if (!dir) {
    err << "reference packs skipped: " << dir.error().message << '\n';
    return {};
  }
  // The desktop program starts this program for every job, so re-importing the same packs
  // row by row at every start would dominate its start-up; and a store that needs no write lets
  // a command that only reads run while another program writes. Packs identical to those of the
  // last import would write the same rows again (only the updated_at stamps of actors and
  // families would move), so that work is skipped and its messages are printed again.
  PacksIdentity packs(*dir);
  if (const auto messages = unchanged_since_import(db, packs)) {
    err << *messages;
    return {};
  }
  // The three packs are one transaction. Several processes often start together (desktop
  // jobs): the first to get the write lock imports while the others wait, then find the packs
  // imported and skip them.
  const auto not_stored = context("reference packs not stored");
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db).map_error(not_stored));
  if (const auto messages = unchanged_since_import(db, packs)) {
    TRY(tx.commit().map_error(not_stored));
    err << *messages;
    return {};
  }
  std::ostringstream messages;
  // A pack that fails is reported and the next one is imported; but one that the disk or the file
  // refused, or whose failure cost the transaction, ends the import, which the next start makes
  // again: the transaction is gone, and with it every row the packs wrote.
  const auto note = [&](Result<std::size_t> imported, std::string_view failed) -> Result<void> {
    if (imported) {
      return {};
    }
    if (imported.error().fault == Fault::storage || !db.in_transaction()) {
      err << std::move(messages).str();
      return tl::unexpected(not_stored(std::move(imported.error())));
    }
    messages << failed << imported.error().message << '\n';
    return {};
  };
  // The technique pack finds actors by canonical name, so the actor pack goes first.
  TRY(note(import_actor_pack(db, paths::path_text(*dir / k_actor_file), messages), "actor pack import skipped: "));
  TRY(note(import_mitre_baseline(db, paths::path_text(*dir / k_mitre_file), messages),
           "mitre tech pack import skipped: "));
  TRY(note(import_malware_pack(db, *dir / k_malware_file), "malware pack import failed: "));
  const std::string printed = std::move(messages).str();
  const auto recorded = [&]() -> Result<void> {
    TRY_ASSIGN(const std::string state, store_state(db, packs));
    TRY(set_ref_metadata(db, k_fingerprint_key, state));
    TRY(set_ref_metadata(db, k_messages_key, printed));
    return tx.commit();
  }();
  err << printed;
  return recorded.map_error(not_stored);
}

} // namespace cti::ref_intel
