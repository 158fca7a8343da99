#include "db/schema.hpp"
#include "net/url.hpp"
#include "taxii_ingest/commands.hpp"
#include "taxii_ingest/stix_store.hpp"
#include "taxii_ingest/taxii_client.hpp"
#include "text/terminal.hpp"

namespace cti::taxii_ingest {

Result<void> run_taxii_ingest(core::Context& ctx, const core::TaxiiIngestArgs& args) {
  // A key with a line break would add headers of its own to every request.
  if (args.api_key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail("--api-key holds a line break or a NUL character, which cannot be sent in a header");
  }
  TRY_ASSIGN(const net::HttpClient client, make_taxii_client(ctx.waits.taxii_stall));
  const std::optional<std::string> authorization =
      args.api_key.empty() ? std::nullopt : std::optional<std::string>("Bearer " + args.api_key);

  TRY(taxii_get(client, args.server, authorization));
  ctx.out << "[taxii] connected to " << args.server << '\n';

  TRY_ASSIGN(const TaxiiAnswer listing, taxii_get(client, args.server + args.api_root + "collections", authorization));
  TRY_ASSIGN(const CollectionList list, collection_list_from_json(listing.body));
  if (list.collections.empty()) {
    return fail("no collection found");
  }
  const Collection* chosen = &list.collections.front();
  for (const Collection& collection : list.collections) {
    if (collection.title == args.collection) {
      chosen = &collection;
      break;
    }
  }
  ctx.out << "[taxii] using collection: " << text::terminal_safe(chosen->id) << '\n';

  // The id comes from the remote server: as one path segment it cannot lead elsewhere.
  const std::string objects_url =
      args.server + args.api_root + "collections/" + net::encode_path_segment(chosen->id) + "/objects";
  TRY_ASSIGN(const PulledObjects pulled, pull_objects(client, objects_url, authorization));
  ctx.out << "[taxii] pulled " << pulled.objects.size() << " objects\n";

  TRY_ASSIGN(db::Db db, db::Db::open(args.db_path));
  TRY(db::init_stix_objects(db));
  if (pulled.any_list) {
    TRY(store_objects(db, pulled.objects));
  }
  ctx.out << "[taxii] stored into " << args.db_path << '\n';
  return {};
}

} // namespace cti::taxii_ingest
