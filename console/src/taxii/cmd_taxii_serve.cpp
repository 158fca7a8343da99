#include <malloc.h>

#include <csignal>

#include "taxii/bind_address.hpp"
#include "taxii/commands.hpp"
#include "taxii/server.hpp"

namespace cti::taxii {

namespace {

// `--db-path` as given, else CORVANE_TI_DB (`from_env`, none when empty).
Result<std::string> served_database(const std::optional<std::string>& option,
                                    const std::optional<std::string>& from_env) {
  if (option) {
    return *option;
  }
  if (from_env) {
    return *from_env;
  }
  return fail("CORVANE_TI_DB not set and no --db-path given");
}

} // namespace

std::optional<std::string> taxii_api_key(const std::optional<std::string>& option,
                                         const std::optional<std::string>& from_env) {
  return option ? option : from_env;
}

Result<void> run_taxii_serve(core::Context& ctx, const core::TaxiiServeArgs& args) {
  std::optional<std::string> key = taxii_api_key(args.api_key, ctx.env.taxii_api_key);
  // An empty key is a slip (an unset shell variable): it would refuse every client.
  if (key && key->empty()) {
    return fail("empty TAXII API key: give a non-empty --api-key or CORVANE_TAXII_API_KEY, or neither");
  }
  TRY_ASSIGN(std::string db_path, served_database(args.db_path, ctx.env.taxii_db));

  auto state =
      std::make_shared<const TaxiiState>(TaxiiState{std::move(db_path), std::move(key), "http://" + args.bind});
  TRY_ASSIGN(const BindAddress address, parse_bind_address(args.bind));
  ServerOptions options;
  options.max_connections = connection_cap(raise_open_file_limit(), options);
  // Pages and answers of megabytes are mapped each for itself, and go back to the system once
  // sent: left to the allocator, which raises this threshold as large blocks come and go, they
  // would stay in the arenas of the threads that built them, several times the bound on held
  // answers.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the server's threads start after it, and no other has
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);

  TRY_ASSIGN(const auto server, Server::listen(address, std::move(state), ctx.err, options));
  // Stopped by a service manager, it lets the downloads under way finish first.
  server->drain_on_signal(SIGTERM);
  ctx.out << "Corvane TAXII listening on http://" << address.canonical << std::endl;
  return server->run();
}

} // namespace cti::taxii
