#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "ref_intel_ui/actor_rows.hpp"

namespace cti::ref_intel_ui {

// What a read of the actor list sends: the list, then the detail of the actor that was selected
// when the read began (none when none was, or the list failed).
struct ActorsRead {
  Result<std::vector<ActorRow>> rows;
  std::optional<std::int64_t> selected_id;
  std::optional<Result<std::optional<ActorDetail>>> detail;
};

// What a read of one actor's detail sends.
using DetailRead = Result<std::optional<ActorDetail>>;

// The Actors tab: the actor list, its filter, the chosen actor with its detail, the tab's error
// line, and the reads in flight, each on a connection of its own off the frame loop.
struct ActorsState {
  std::vector<ActorRow> rows;
  std::string filter;
  std::optional<std::int64_t> selected_id;
  std::optional<ActorDetail> detail;
  std::optional<std::string> error;
  gui::JobSlot<ActorsRead> list_read;
  gui::JobSlot<DetailRead> detail_read;

  std::array<gui::AnyJobSlot*, 2> jobs() { return {&list_read, &detail_read}; }
};

// Every actor, ordered by name without regard to ASCII case. Fails with the database's error,
// for instance when the reference tables were never created.
Result<std::vector<ActorRow>> query_actor_list(db::Db& db);

// The actor `id` with its aliases, techniques, malware and sectors; none when there is no such
// actor (then nothing but the actor statement runs).
Result<std::optional<ActorDetail>> query_actor_detail(db::Db& db, std::int64_t id);

// The actor list on `db`, then the detail of actor `selected_id` when there is one and the list
// was read.
ActorsRead read_actors(db::Db& db, std::optional<std::int64_t> selected_id);

// Re-reads the actor list and the selected actor's detail from the database at `db_path`, off the
// frame loop (read_actors), a read of the list still in flight dropped. When the outcome comes it
// is reported through `error`: a failed list read keeps everything shown so far, unless the
// database file is gone, which empties the list and the selection; the detail is taken only while
// the same actor is still selected and no detail of its own is being read. The job's thread is
// started through `start`.
void refresh_actors(ActorsState& actors, const std::filesystem::path& db_path,
                    const gui::ThreadStarter& start = gui::start_detached_thread);

} // namespace cti::ref_intel_ui
