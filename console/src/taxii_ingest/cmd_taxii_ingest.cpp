/*
 * Carries out one TAXII pull: it checks the key, opens a session, and confirms that the discovery
 * answer decodes as JSON. It then lists the API root's collections and picks one, pulls that
 * collection's objects into a PullWriter, and commits them to the database, reporting each step on
 * ctx.out. A failure returns before the commit, so the database file is left untouched.
 */
#include "taxii_ingest/commands.hpp"
#include "taxii_ingest/stix_store.hpp"
#include "taxii_ingest/taxii_client.hpp"
#include "text/terminal.hpp"

namespace cti::taxii_ingest {

Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args) {
  // PullLimits members not named here, such as bytes, keep their defaults.
  return run_taxii_ingest(ctx, args,
                          PullLimits{.time = ctx.waits.taxii_limit,
                                     .first_byte = ctx.waits.taxii_first_byte,
                                     .stall = ctx.waits.taxii_stall});
}

Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args, const PullLimits& limits) {
  // A key with a line break would add headers of its own to every request.
  if (args.api_key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail("--api-key holds a line break or a NUL character, which cannot be sent in a header");
  }
  std::optional<std::string> authorization;
  if (!args.api_key.empty()) {
    // An empty key sends no Authorization header at all.
    authorization = "Bearer " + args.api_key;
  }
  TRY_ASSIGN(const TaxiiSession session, TaxiiSession::create(limits, std::move(authorization)));

  TRY_ASSIGN(const TaxiiAnswer discovery, session.get(discovery_url(args.server)));
  TRY(decode(discovery));
  ctx.out << "[taxii] connected to " << args.server << '\n';

  TRY_ASSIGN(const TaxiiAnswer listing, session.get(collections_url(args.server, args.api_root)));
  TRY(decode(listing));
  TRY_ASSIGN(const CollectionList list, collection_list_from_json(listing.body));
  if (list.collections.empty()) {
    return fail("no collection found");
  }
  // The first collection whose title equals --collection wins; when none matches, the first one
  // listed is used.
  const Collection* chosen = &list.collections.front();
  for (const Collection& collection : list.collections) {
    if (collection.title == args.collection) {
      chosen = &collection;
      break;
    }
  }
  // The id comes from the server, so it is made terminal-safe before it is printed.
  ctx.out << "[taxii] using collection: " << text::terminal_safe(chosen->id) << '\n';

  // Each page's objects are kept as the page is read, and stored once the last page has come.
  PullWriter writer(args.db_path);
  TRY_ASSIGN(const std::uint64_t pulled,
             pull_objects(session, objects_url(args.server, args.api_root, chosen->id), writer));
  // The count is printed before the commit, which can still fail.
  ctx.out << "[taxii] pulled " << pulled << " objects\n";
  TRY(writer.commit());
  ctx.out << "[taxii] stored into " << args.db_path << '\n';
  return {};
}

} // namespace cti::taxii_ingest
