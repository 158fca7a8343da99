// Throughput of each site cleaner over the stored site pages of the summarizer tests (the
// article texts of the sites with cleaners of their own, the ingest benchmark's page as HTML
// and as stored text, and a page of odd bytes): one run of a cleaner takes every page once.
// Run:
//   build/bench/site_cleaners_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <string>

#include "summarizer/tests/site_pages.hpp"

namespace {

using cti::summarizer::test::SiteCleaner;
using cti::summarizer::test::SitePage;

void run_cleaner(benchmark::State& state, const SiteCleaner& cleaner, const std::vector<SitePage>& pages) {
  std::size_t bytes = 0;
  for (const SitePage& page : pages) {
    bytes += page.text.size();
  }
  for (auto _ : state) {
    for (const SitePage& page : pages) {
      benchmark::DoNotOptimize(cleaner.clean(page.text, page.title));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

} // namespace

int main(int argc, char** argv) {
  static const std::vector<SitePage> pages =
      cti::summarizer::test::load_site_pages(CTI_SOURCE_DIR "/console/src/summarizer/tests/data/site_pages");
  for (const SiteCleaner& cleaner : cti::summarizer::test::site_cleaners()) {
    benchmark::RegisterBenchmark(std::string(cleaner.name).c_str(), run_cleaner, cleaner, pages)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
