// Host observables and behaviours of one item: `store_item_observables` on an in-memory
// database (both text passes and the inserts), and the two text passes alone. Inputs: the threat
// report of bench/data grown to about 50 KB (a long report) and to 1 MB, each copy made distinct
// so that repeated sentences do not fall out as duplicates. Run:
//   build/bench/observables_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>

#include "bench_text.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "observables/behaviors.hpp"
#include "observables/observables.hpp"
#include "observables/store.hpp"

namespace {

// The report repeated up to `target_bytes`; copy k shifts every digit by k and tags every
// word in capitals with "-k", so that each copy has sentences of its own.
std::string load_corpus(std::size_t target_bytes) {
  const std::string report = cti::bench::threat_report();
  if (report.empty()) {
    return {};
  }
  std::string corpus;
  for (int copy = 0; corpus.size() < target_bytes; ++copy) {
    for (std::size_t pos = 0; pos < report.size(); ++pos) {
      const char ch = report[pos];
      if (copy > 0 && std::isdigit(static_cast<unsigned char>(ch)) != 0) {
        corpus += static_cast<char>('0' + (ch - '0' + copy) % 10);
        continue;
      }
      corpus += ch;
      const bool word_end = pos + 1 == report.size() || std::isalpha(static_cast<unsigned char>(report[pos + 1])) == 0;
      if (copy > 0 && word_end && std::isupper(static_cast<unsigned char>(ch)) != 0 && pos >= 3 &&
          std::isupper(static_cast<unsigned char>(report[pos - 1])) != 0 &&
          std::isupper(static_cast<unsigned char>(report[pos - 2])) != 0) {
        corpus += '-';
        corpus += std::to_string(copy);
      }
    }
    corpus += "\n\n";
  }
  return corpus.substr(0, target_bytes);
}

void BM_StoreItemObservables(benchmark::State& state) {
  const std::string corpus = load_corpus(static_cast<std::size_t>(state.range(0)));
  if (corpus.empty()) {
    state.SkipWithError("bench/data/threat_report.txt is missing");
    return;
  }
  auto db = cti::db::Db::open(":memory:").value();
  if (!cti::db::init_schema(db) ||
      !db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')")) {
    state.SkipWithError("no database");
    return;
  }
  std::size_t added = 0;
  for (auto _ : state) {
    // A fresh item each time, so that every row is really written.
    state.PauseTiming();
    (void)db.exec("DELETE FROM item_observables; DELETE FROM item_behaviors;");
    state.ResumeTiming();
    added = cti::observables::store_item_observables(db, 1, corpus).value_or(0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.counters["observables"] = static_cast<double>(added);
  state.counters["behaviors"] = static_cast<double>(
      db.query_row("SELECT count(*) FROM item_behaviors", [](cti::db::Stmt& s) { return s.get_int(0); }).value_or(0));
}

void BM_ExtractObservables(benchmark::State& state) {
  const std::string corpus = load_corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::observables::extract_observables(corpus));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

void BM_DeriveBehaviors(benchmark::State& state) {
  const std::string corpus = load_corpus(static_cast<std::size_t>(state.range(0)));
  const auto observables = cti::observables::extract_observables(corpus);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::observables::derive_behaviors(corpus, observables));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

// A log-like appendix: many distinct lines that all make behaviours of one type, none near
// another, so the merge compares each with every one kept before it.
void BM_DeriveBehaviorsSameTypeLines(benchmark::State& state) {
  std::string text;
  for (int line = 0; static_cast<std::int64_t>(text.size()) < state.range(0); ++line) {
    text += "Host " + std::to_string(line) + " created the file C:\\Temp\\drop" + std::to_string(line * 7) +
            " at startup\n";
  }
  std::size_t behaviors = 0;
  for (auto _ : state) {
    behaviors = cti::observables::derive_behaviors(text, {}).size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["behaviors"] = static_cast<double>(behaviors);
}

BENCHMARK(BM_StoreItemObservables)->Arg(50 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractObservables)->Arg(50 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveBehaviors)->Arg(50 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveBehaviorsSameTypeLines)->Arg(50 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
