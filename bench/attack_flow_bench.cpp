// The two analysers that run on every ingested item without a network: actor tagging and the
// attack flow, on article texts of about 50 KB, each stored in a database file as an ingest
// does. Median of one core:
//   taskset -c 2 build/bench/attack_flow_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "actors/actor_tags.hpp"
#include "attack_flow/attack_flow.hpp"
#include "bench_text.hpp"
#include "db/schema.hpp"

namespace {

namespace fs = std::filesystem;

// About `target_bytes` of report prose: the sample threat report again and again, each copy's
// sentences made its own (an ingested article repeats few sentences word for word) and closing
// with a line that names an actor.
std::string article_text(std::size_t target_bytes) {
  const std::string report = cti::bench::threat_report();
  if (report.empty()) {
    return {};
  }
  static constexpr const char* k_actors[] = {"APT29", "Kimsuky", "FIN7", "Lazarus"};
  std::string text;
  for (int copy = 0; text.size() < target_bytes; ++copy) {
    const std::string mark = " in wave " + std::to_string(copy) + ". ";
    for (std::size_t pos = 0; pos < report.size();) {
      const std::size_t end = report.find(". ", pos);
      if (end == std::string::npos) {
        text += report.substr(pos);
        break;
      }
      text += report.substr(pos, end - pos) + mark;
      pos = end + 2;
    }
    text += "\n\nSome of this tooling overlaps with what others attribute to ";
    text += k_actors[copy % 4];
    text += ".\n\n";
  }
  return text;
}

class Store {
public:
  Store() : path_(fs::temp_directory_path() / ("attack_flow_bench_" + std::to_string(::getpid()) + ".db")) {
    db_.emplace(cti::db::Db::open(path_.string()).value());
    (void)cti::db::init_schema(*db_);
    (void)db_->exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')");
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    db_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(path_.string() + suffix);
    }
  }
  cti::db::Db& db() { return *db_; }

private:
  fs::path path_;
  std::optional<cti::db::Db> db_;
};

void BM_ActorsAndFlow(benchmark::State& state) {
  const std::string text = article_text(static_cast<std::size_t>(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("bench/data/threat_report.txt is missing");
    return;
  }
  Store store;
  std::size_t nodes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::actors::tag_actors_in_item(store.db(), 1, text));
    nodes = cti::attack_flow::build_attack_flow(store.db(), 1, text).value_or(0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}

// The flow alone, without the database: keyword search, evidence and nodes.
void BM_FlowNodes(benchmark::State& state) {
  const std::string text = article_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::attack_flow::flow_nodes(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ActorsAndFlow)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowNodes)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
