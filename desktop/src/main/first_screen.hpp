#pragma once

#include <vector>

#include "db/db.hpp"
#include "panel/list_reads.hpp"
#include "ref_intel_ui/actor_rows.hpp"

namespace cti::main {

struct TiApp;

// What the window shows first: the 50 newest items and the 50 most recent IOCs, and the actor
// list.
struct FirstScreen {
  std::vector<panel::ReportRow> item_rows;
  std::vector<panel::IocRow> ioc_rows;
  std::vector<ref_intel_ui::ActorRow> actor_rows;
};

// Reads the first screen from `db`: a failed Items or IOC read fails the whole, while a file the
// console program never opened, which has no reference tables, gives no actors and no message.
Result<FirstScreen> read_first_screen(db::Db& db);

// Reads the first screen of the app's database off the frame loop, on a connection of its own,
// while the window shows that it is loading. Once it has come, the lists and the actor list take
// it and the Items list is read again with the count of all items (reload_items); a failure
// becomes the app's `start_failure`, naming the database's path, which the window then shows in
// place of everything else until it is closed, and which ends the program with status 1.
void start_first_screen(TiApp& app);

} // namespace cti::main
