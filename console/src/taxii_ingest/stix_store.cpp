#include "taxii_ingest/stix_store.hpp"

#include "db/schema.hpp"

namespace cti::taxii_ingest {

namespace {

constexpr std::string_view k_insert_object =
    R"sql(INSERT OR REPLACE INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3))sql";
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
  TRY_ASSIGN(db::Stmt stage, staging_->prepare(k_insert_object));
  stage_.emplace(std::move(stage));
  return {};
}

Result<void> PullWriter::add(const nlohmann::json& object) {
  if (!stage_) {
    TRY(open_staging());
  }
  stage_->reset();
  TRY(stage_->bind_all(text_member(object, "id"), text_member(object, "type"),
                       object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  TRY(stage_->execute());
  return {};
}

Result<void> PullWriter::commit() {
  TRY_ASSIGN(db::Db db, db::Db::open(db_path_).map_error(naming(db_path_)));
  // The write lock is taken at once: a deferred transaction that read the schema first could
  // find another writer's commit in its way when it comes to write.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY(db::init_stix_objects(db));
  if (stage_) {
    stage_.reset();
    TRY(staging_tx_->commit());
    TRY_ASSIGN(db::Stmt kept, staging_->prepare(k_kept_objects));
    TRY_ASSIGN(db::Stmt insert, db.prepare(k_insert_object));
    while (true) {
      TRY_ASSIGN(const bool row, kept.step());
      if (!row) {
        break;
      }
      insert.reset();
      TRY_ASSIGN(const std::string id, kept.get_text(0));
      TRY_ASSIGN(const std::string type, kept.get_text(1));
      TRY_ASSIGN(const std::string raw, kept.get_text(2));
      TRY(insert.bind_all(id, type, raw));
      TRY(insert.execute());
    }
  }
  return tx.commit();
}

} // namespace cti::taxii_ingest
