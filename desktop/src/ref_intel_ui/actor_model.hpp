#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "ref_intel_ui/actor_rows.hpp"

namespace cti::ref_intel_ui {

// The Actors tab: the actor list, its filter, the chosen actor with its detail, and the tab's
// error line.
struct ActorsState {
  std::vector<ActorRow> rows;
  std::string filter;
  std::optional<std::int64_t> selected_id;
  std::optional<ActorDetail> detail;
  std::optional<std::string> error;
};

// Every actor, ordered by name without regard to ASCII case. Fails with the database's error,
// for instance when the reference tables were never created.
Result<std::vector<ActorRow>> query_actor_list(db::Db& db);

// The actor `id` with its aliases, techniques, malware and sectors; none when there is no such
// actor (then nothing but the actor statement runs).
Result<std::optional<ActorDetail>> query_actor_detail(db::Db& db, std::int64_t id);

// Re-reads the actor list and the selected actor's detail from `db` into `actors`, reporting
// through `error`; a failed list read keeps everything shown so far, unless the database file is
// gone, which empties the list and the selection.
void refresh_actors(ActorsState& actors, db::Db& db);

} // namespace cti::ref_intel_ui
