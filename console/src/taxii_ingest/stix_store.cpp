#include "taxii_ingest/stix_store.hpp"

#include <fmt/format.h>

#include "db/schema.hpp"

namespace cti::taxii_ingest {

namespace {

// A pulled object stored before keeps its row: the served collection is paged in row order, so a
// new row would serve the object again to a client paging while the pull runs. An unchanged row is
// left as it is.
constexpr std::string_view k_store_object = R"sql(
INSERT INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3)
ON CONFLICT (id) DO UPDATE SET type = excluded.type, raw = excluded.raw
WHERE stix_objects.type IS NOT excluded.type OR stix_objects.raw IS NOT excluded.raw
)sql";
constexpr std::string_view k_stage_new =
    R"sql(INSERT OR IGNORE INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3))sql";
constexpr std::string_view k_stage_again = R"sql(UPDATE stix_objects SET type = ?2, raw = ?3 WHERE id = ?1)sql";
constexpr std::string_view k_kept_objects = R"sql(SELECT id, type, raw FROM stix_objects ORDER BY rowid)sql";
// The kept objects are thrown away when the pull fails and the file with them when it closes:
// nothing needs to reach the disk in order.
constexpr std::string_view k_staging_unsynced = "PRAGMA synchronous = OFF";

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

} // namespace

Result<void> PullWriter::open_staging() {
  // An empty name is the engine's private temporary database.
  TRY_ASSIGN(db::Db staging, db::Db::open(""));
  staging_.emplace(std::move(staging));
  TRY(staging_->exec(k_staging_unsynced));
  TRY(db::init_stix_objects(*staging_));
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(*staging_));
  staging_tx_.emplace(std::move(tx));
  TRY_ASSIGN(db::Stmt stage_new, staging_->prepare(k_stage_new));
  stage_new_.emplace(std::move(stage_new));
  TRY_ASSIGN(db::Stmt stage_again, staging_->prepare(k_stage_again));
  stage_again_.emplace(std::move(stage_again));
  return {};
}

Error PullWriter::staging_error(Error error) const {
  if (error.fault != Fault::storage) {
    return error;
  }
  // The copy's file has no name of its own worth giving (the engine removes it at once); its
  // folder is on the disk to look at, which need not be the store's.
  const std::optional<std::string> folder = staging_ ? staging_->temporary_folder() : std::nullopt;
  return wrap(folder ? fmt::format("the pulled objects could not be kept in the pull's temporary copy in {}", *folder)
                     : std::string("the pulled objects could not be kept in the pull's temporary copy, in the "
                                   "folder for temporary files"),
              std::move(error));
}

Result<bool> PullWriter::add(const nlohmann::json& object) {
  return stage(object).map_error([this](Error error) { return staging_error(std::move(error)); });
}

Result<bool> PullWriter::stage(const nlohmann::json& object) {
  if (!staging_) {
    TRY(open_staging());
  }
  const std::string id = text_member(object, "id");
  const std::string type = text_member(object, "type");
  const std::string raw = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  stage_new_->reset();
  TRY(stage_new_->bind_all(id, type, raw));
  TRY_ASSIGN(const int added, stage_new_->execute());
  if (added > 0) {
    return true;
  }
  stage_again_->reset();
  TRY(stage_again_->bind_all(id, type, raw));
  TRY(stage_again_->execute());
  return false;
}

Result<void> PullWriter::commit() {
  if (staging_) {
    // The copy's last pages reach its file here, before the store is opened.
    stage_new_.reset();
    stage_again_.reset();
    TRY(staging_tx_->commit().map_error([this](Error error) { return staging_error(std::move(error)); }));
  }
  TRY_ASSIGN(db::Db db, db::Db::open(db_path_).map_error(naming(db_path_)));
  // A refused write (a full disk) names the file it was refused for, as the other writing
  // commands do.
  return store_into(db).map_error(context(fmt::format("the pulled objects could not be stored in {}", db_path_)));
}

Result<void> PullWriter::store_into(db::Db& db) {
  // The write lock is taken at once: a deferred transaction that read the schema first could
  // find another writer's commit in its way when it comes to write.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY(db::init_stix_objects(db));
  if (staging_) {
    TRY_ASSIGN(db::Stmt kept, staging_->prepare(k_kept_objects));
    TRY_ASSIGN(db::Stmt store, db.prepare(k_store_object));
    while (true) {
      TRY_ASSIGN(const bool row, kept.step());
      if (!row) {
        break;
      }
      store.reset();
      TRY_ASSIGN(const std::string id, kept.get_text(0));
      TRY_ASSIGN(const std::string type, kept.get_text(1));
      TRY_ASSIGN(const std::string raw, kept.get_text(2));
      TRY(store.bind_all(id, type, raw));
      TRY(store.execute());
    }
  }
  return tx.commit();
}

} // namespace cti::taxii_ingest
