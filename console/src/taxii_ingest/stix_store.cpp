#include "taxii_ingest/stix_store.hpp"

namespace cti::taxii_ingest {

namespace {

constexpr std::string_view k_insert_object =
    R"sql(INSERT OR REPLACE INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3))sql";

std::string text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return "";
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

} // namespace

Result<void> store_objects(db::Db& db, const std::vector<nlohmann::json>& objects) {
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  TRY_ASSIGN(db::Stmt insert, db.prepare(k_insert_object));
  for (const nlohmann::json& object : objects) {
    insert.reset();
    TRY(insert.bind_all(text_member(object, "id"), text_member(object, "type"),
                        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    TRY(insert.execute());
  }
  return tx.commit();
}

} // namespace cti::taxii_ingest
