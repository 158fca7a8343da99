#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <httplib.h>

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
  auto server = make_taxii_server(state, ctx.err);
  TRY_ASSIGN(const BindAddress address, parse_bind_address(args.bind));

  ctx.out << "Corvane TAXII listening on http://" << address.canonical << std::endl;
  errno = 0;
  if (!server->bind_to_port(address.host, address.port)) {
    const int cause = errno;
    return fail(fmt::format("cannot listen on {}: {}", address.canonical,
                            cause != 0 ? std::strerror(cause) : "the socket could not be opened"));
  }
  if (!server->listen_after_bind()) {
    return fail(fmt::format("serving on {} ended", address.canonical));
  }
  return {};
}

} // namespace cti::taxii
