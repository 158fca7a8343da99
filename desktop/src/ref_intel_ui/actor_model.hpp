#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "gui/actor_rows.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::ref_intel_ui {

// Every actor, ordered by name without regard to ASCII case. Fails with the database's error,
// for instance when the reference tables were never created.
Result<std::vector<gui::ActorRow>> query_actor_list(db::Db& db);

// The actor `id` with its aliases, techniques, malware and sectors; none when there is no such
// actor (then nothing but the actor statement runs).
Result<std::optional<gui::ActorDetail>> query_actor_detail(db::Db& db, std::int64_t id);

// Re-reads the actor list and the selected actor's detail into `app`, reporting through
// `actor_error`; a failed list read keeps everything shown so far.
void refresh_actors(gui::TiApp& app);

} // namespace cti::ref_intel_ui
