#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/sources.hpp"
#include "core/commands.hpp"
#include "core/service_env.hpp"
#include "db/db.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

namespace cti::main {

// The run-wide values the start-up produces; they live until the main body returns.
struct StartupState {
  std::string db_path_text;       // the database path as text, opened by commands and tasks
  db::Db first;                   // the schemas and reference packs only; never lent to a command
  net::HttpClient http;           // the start-up client
  std::vector<std::string> feeds; // the start-up feed list
  config::SourceMap sources;      // the start-up source map, normalised
  db::Db command;                 // the command connection
  core::ServiceEnv env;           // read after ".env"
};

// Runs the start-up sequence for `cli`, strictly in order: database path, first connection
// with the main schema, reference store and packs, ".env", the services' variables and API keys,
// HTTP client, feed list,
// source map, attack-map check, command connection. Its own report lines go to `err`; a step
// that fails ends the run with its error unchanged.
Result<StartupState> run_startup(const core::Cli& cli, std::ostream& err);

} // namespace cti::main
