#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "taxii_ingest/taxii_client.hpp"
#include "util/error.hpp"

// The rows of `stix_objects` (db/schema.hpp): pulled STIX objects kept whole, one row per id.
namespace cti::taxii_ingest {

// The rows of one pull. The objects are kept, as they arrive, in a private temporary database
// that SQLite holds in a file of its own and deletes when it closes, so that the pull's size
// costs disk and not memory, and the file `db_path` is neither opened nor locked while the pull
// runs. The commit writes them all there in one transaction, with the table created when
// missing; a pull that fails before it leaves the file untouched.
class PullWriter : public PageSink {
public:
  explicit PullWriter(std::string db_path) : db_path_(std::move(db_path)) {}
  PullWriter(const PullWriter&) = delete;
  PullWriter& operator=(const PullWriter&) = delete;

  // Keeps `object` in place of an earlier object with the same `id`, with its `type` and itself
  // as compact JSON, keys in order; true when no object of the pull had its id before. The ids
  // seen are the temporary database's keys, so a pull of millions of objects tells a new one from
  // one seen before without holding them in memory. A refused write there (a full disk) fails
  // naming the pull's temporary copy and its folder, which is not the store's.
  Result<bool> add(const nlohmann::json& object) override;
  // Writes the objects kept into `db_path`. An object stored there before keeps its row, and so
  // its place in the row order the objects are served in, and is updated there when it changed.
  // The temporary copy's last writes come first, and fail as `add` does, before the file is
  // opened; a failure after it is open ("the pulled objects could not be stored in <db_path>")
  // leaves it as it was.
  Result<void> commit();

private:
  Result<void> open_staging();
  Result<bool> stage(const nlohmann::json& object);
  // `error` of the temporary database, said to be of the pull's temporary copy when the disk or
  // the file refused.
  Error staging_error(Error error) const;
  Result<void> store_into(db::Db& db);

  std::string db_path_;
  // In this order, so the statements end before the transaction and that before the connection.
  std::optional<db::Db> staging_;
  std::optional<db::Tx> staging_tx_;
  std::optional<db::Stmt> stage_new_;
  std::optional<db::Stmt> stage_again_;
};

} // namespace cti::taxii_ingest
