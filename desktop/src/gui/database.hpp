#pragma once

#include <atomic>
#include <filesystem>

#include "db/db.hpp"

namespace cti::gui {

// Fails with "DB not found at " and `path`, of the fault Fault::missing, when nothing is there:
// the database file was deleted since start-up, and what any window read from it is gone too.
Result<void> database_present(const std::filesystem::path& path);

// A connection of its own to the program's database file at `path`, which is never created
// here: a file deleted since start-up fails as database_present does, so no read or export
// leaves an empty database in its place.
Result<db::Db> open_database(const std::filesystem::path& path);

// Makes a statement on `db` stop with an "interrupted" failure soon after `stop` is set, so a
// read nobody waits for any more ends early. `stop` must outlive the connection.
void interrupt_when_set(db::Db& db, std::atomic<bool>& stop);

} // namespace cti::gui
