// Pages per second of the TAXII server's collections: the public page of 1,000 indicators built
// from a database of enriched IOCs, and the OSINT page of 1,000 pulled indicators of about 1 KB,
// fetched over kept-alive loopback connections by one client and by eight at once, and built
// without HTTP; and, for the server's own cost per request, the discovery document. Run:
//   build/bench/taxii_pages_bench --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "taxii/objects.hpp"
#include "taxii/server.hpp"

namespace {

namespace fs = std::filesystem;

// Both collection paths end in the objects endpoint and are requested with no query string, so the
// page length is whatever the server applies by default.
const char* const k_page = "/taxii2/api/collections/corvane-public-iocs/objects/";
const char* const k_osint_page = "/taxii2/api/collections/osint-taxii-iocs/objects/";

// 2,000 items and 3,000 indicators, 1,500 of them enriched with more than two verdicts; some
// values stand under two items.
void seed(const std::string& path) {
  // The results of the two schema calls are dropped; if either fails, the inserts below name
  // tables that are missing, so the failure surfaces through `seeded`.
  auto db = cti::db::Db::open(path).value();
  (void)cti::db::init_schema(db);
  (void)cti::db::init_stix_objects(db);
  // The whole script runs inside one deferred transaction, and it is committed only when every
  // statement succeeded.
  auto tx = cti::db::Tx::begin_deferred(db).value();
  // Row i of the IOC insert goes to item 1 + i % 2000, and its type cycles with i % 4; for
  // example, i = 5 gives item 6 and a domain. INSERT OR IGNORE copies every fifth IOC under the
  // next item, enrichment is grouped by value and type over the even ids, and each STIX object
  // carries a 900-character description.
  auto seeded = db.exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
    INSERT INTO items (id, source, source_url, item_url, ingested_at)
      SELECT i, 'bench', 'https://bench.example/', 'https://bench.example/' || i, '2024-05-06 07:08:09' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO iocs (item_id, type, value, first_seen_at)
      SELECT 1 + i % 2000,
             CASE i % 4 WHEN 0 THEN 'ip' WHEN 1 THEN 'domain' WHEN 2 THEN 'url' ELSE 'sha256' END,
             CASE i % 4 WHEN 0 THEN '10.' || (i / 256 % 256) || '.' || (i % 256) || '.' || (i % 7)
                        WHEN 1 THEN 'host' || i || '.evil.example'
                        WHEN 2 THEN 'http://evil.example/path/' || i || '/drop.bin'
                        ELSE printf('%064x', i) END,
             '2024-03-0' || (1 + i % 9) || 'T10:20:30+02:00'
      FROM n;
    INSERT OR IGNORE INTO iocs (item_id, type, value, first_seen_at)
      SELECT item_id % 2000 + 1, type, value, '2024-01-01 00:00:00' FROM iocs WHERE id % 5 = 0;
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, vt_score, enriched_at)
      SELECT value, type, 3 + MIN(id) % 40, 50, '2024-06-01 00:00:00' FROM iocs WHERE id % 2 = 0 GROUP BY value, type;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO stix_objects
      SELECT 'indicator--' || i, 'indicator',
             json_object('created', '2024-03-01T10:20:30.000Z', 'description', printf('%.900c', 'd'),
                         'id', 'indicator--' || i, 'pattern', '[domain-name:value = ''host' || i || '.example'']',
                         'type', 'indicator')
      FROM n;
  )sql");
  // A failed exec skips the commit, so `seeded` holds the first error from either step.
  if (seeded) {
    seeded = tx.commit();
  }
  // Every benchmark reads this data, so a seeding failure ends the process instead of letting the
  // benchmarks time empty pages.
  if (!seeded) {
    std::cerr << "seeding failed: " << seeded.error().message << '\n';
    std::exit(1);
  }
}

// The server over the seeded database, started once for every benchmark.
struct Served {
  // mkdtemp replaces the XXXXXX in the pattern's own buffer, so each run gets a fresh directory
  // for its database.
  Served() {
    std::string pattern = (fs::temp_directory_path() / "cti-taxii-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    const std::string db_path = (dir / "ti.db").string();
    seed(db_path);
    // The key given here must match the "Bearer bench-key" header sent by the fetching benchmarks,
    // or every request fails.
    auto state = std::make_shared<const cti::taxii::TaxiiState>(
        cti::taxii::TaxiiState{db_path, std::string("bench-key"), "http://127.0.0.1"});
    server =
        cti::taxii::Server::listen(cti::taxii::BindAddress{"127.0.0.1", 0, "127.0.0.1:0"}, state, std::cerr).value();
    port = server->port();
    // run() serves until stop() is called, so it runs on its own thread while the benchmarks act
    // as clients.
    thread = std::thread([this] { (void)server->run(); });
  }
  // The server is stopped and its thread joined before the directory is removed, so the database
  // is no longer in use when it is deleted.
  ~Served() {
    server->stop();
    thread.join();
    fs::remove_all(dir);
  }

  fs::path dir;
  std::unique_ptr<cti::taxii::Server> server;
  std::thread thread;
  int port = 0;
};

// The function-local static is built once, by whichever benchmark thread arrives first; the
// language makes that first construction thread-safe even under Threads(8). It is destroyed at
// exit.
Served& served() {
  static Served instance;
  return instance;
}

// Each benchmark thread makes its own client, so with Threads(8) there are eight keep-alive
// connections requesting at once.
void fetch_pages(benchmark::State& state, const char* page) {
  const int port = served().port;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  const httplib::Headers headers{{"Accept", "application/taxii+json;version=2.1"},
                                 {"Authorization", "Bearer bench-key"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer = client.Get(page, headers);
    // A transport failure or any status other than 200 stops this thread with an error, so failed
    // requests are never timed as pages.
    if (!answer || answer->status != 200) {
      state.SkipWithError("the page could not be fetched");
      return;
    }
    bytes += answer->body.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // page_kb is the average page size; for example, 2,252,800 bytes over 2 iterations gives 1100.0.
  // The max with 1 avoids dividing by zero iterations, and kAvgThreads averages the value over the
  // threads.
  state.counters["page_kb"] = benchmark::Counter(static_cast<double>(bytes) / 1024.0 /
                                                     static_cast<double>(std::max<std::int64_t>(1, state.iterations())),
                                                 benchmark::Counter::kAvgThreads);
}
void BM_PublicCollectionPage(benchmark::State& state) { fetch_pages(state, k_page); }
// Real time is used because the work is done on the server's thread, and the client thread's CPU
// time would miss it.
BENCHMARK(BM_PublicCollectionPage)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_OsintCollectionPage(benchmark::State& state) { fetch_pages(state, k_osint_page); }
BENCHMARK(BM_OsintCollectionPage)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The discovery document, which reads no database: what the server itself costs per request.
void BM_DiscoveryDocument(benchmark::State& state) {
  httplib::Client client("127.0.0.1", served().port);
  client.set_keep_alive(true);
  const httplib::Headers headers{{"Authorization", "Bearer bench-key"}};
  // Only the bearer token is sent here; no Accept header is given.
  for (auto _ : state) {
    const auto answer = client.Get("/taxii2/", headers);
    if (!answer || answer->status != 200) {
      state.SkipWithError("the discovery document could not be fetched");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiscoveryDocument)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same pages built without HTTP: the query, the objects and the envelope.
void build_envelopes(benchmark::State& state, std::string_view collection) {
  // The envelope is built straight from the same database file the server reads, so comparing it
  // with the fetched page shows the cost of HTTP.
  const std::string db_path = (served().dir / "ti.db").string();
  cti::taxii::UnboundedRoom room;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The two value() calls unwrap the nested result. The callback ignores every string it
    // receives, and the limit of 1000 matches the page being fetched.
    const std::string envelope =
        cti::taxii::objects_envelope(
            db_path, collection, {.limit = 1000}, {}, cti::time::now(), [](const std::string&) {}, {}, room)
            .value()
            .value();
    bytes += envelope.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
void BM_PublicCollectionEnvelope(benchmark::State& state) { build_envelopes(state, cti::taxii::k_public_collection); }
// With no Threads or UseRealTime, this benchmark runs on one thread and reports CPU time.
BENCHMARK(BM_PublicCollectionEnvelope)->Unit(benchmark::kMillisecond);
void BM_OsintCollectionEnvelope(benchmark::State& state) { build_envelopes(state, cti::taxii::k_osint_collection); }
BENCHMARK(BM_OsintCollectionEnvelope)->Unit(benchmark::kMillisecond);

} // namespace

// This supplies main(), which parses flags such as --benchmark_min_time.
BENCHMARK_MAIN();
