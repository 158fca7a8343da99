#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "config/sources.hpp"
#include "core/service_env.hpp"
#include "core/waits.hpp"

namespace cti::db {
class Db;
}
namespace cti::net {
class HttpClient;
}

namespace cti::core {

class Runtime;

// The run-wide values a command body may use. The connection, client and runtime are lent
// for the body's duration; the program entry always sets all three, so bodies use them without
// checking. A body works on `*db`; only tasks that run concurrently open connections of their
// own, one each, on `db_path`.
struct Context {
  std::ostream& out;
  std::ostream& err;
  std::string db_path;                   // the database path text
  db::Db* db = nullptr;                  // the command connection
  const net::HttpClient* http = nullptr; // the start-up client
  std::vector<std::string> feeds;        // the start-up feed list
  config::SourceMap sources;             // the start-up source map
  std::uint64_t concurrency = 6;         // the top-level --concurrency
  Runtime* runtime = nullptr;            // the worker runtime
  ServiceEnv env{};                      // the services' addresses and keys from the environment
  Waits waits{};                         // the pauses and time limits of the commands
};

} // namespace cti::core
