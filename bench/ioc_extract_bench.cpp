// Throughput of the article IOC scan (refang, the five passes and the URL filters, without the
// database) on a threat report repeated to a few megabytes. Run:
//   build/bench/ioc_extract_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ioc/extract.hpp"

namespace {

std::string load_corpus(std::size_t target_bytes) {
  std::ifstream in(CTI_BENCH_DATA_DIR "/threat_report.txt", std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string report = buffer.str();
  if (report.empty()) {
    return {};
  }
  std::string corpus;
  while (corpus.size() < target_bytes) {
    corpus += report;
    corpus += "\n\n";
  }
  return corpus;
}

void BM_FindArticleIocs(benchmark::State& state) {
  const std::string corpus = load_corpus(static_cast<std::size_t>(state.range(0)));
  if (corpus.empty()) {
    state.SkipWithError("bench/data/threat_report.txt is missing");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    const auto iocs = cti::ioc::find_article_iocs(corpus);
    found = iocs.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.counters["iocs"] = static_cast<double>(found);
}

// One report (a typical article) and a few megabytes (a long PDF report).
BENCHMARK(BM_FindArticleIocs)->Arg(12 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
