// Throughput of each site cleaner over the stored site pages of the summarizer tests (the
// article texts of the sites with cleaners of their own, the ingest benchmark's page as HTML
// and as stored text, and a page of odd bytes): "<cleaner>/all_pages" takes every page once,
// "<cleaner>/own_page" the page of the site that the cleaner serves. Run:
//   build/bench/site_cleaners_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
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
  static std::vector<std::vector<SitePage>> own_pages;
  for (const SiteCleaner& cleaner : cti::summarizer::test::site_cleaners()) {
    std::vector<SitePage>& own = own_pages.emplace_back();
    std::copy_if(pages.begin(), pages.end(), std::back_inserter(own),
                 [&](const SitePage& page) { return page.name == cleaner.own_page; });
  }
  for (std::size_t i = 0; i < own_pages.size(); ++i) {
    const SiteCleaner& cleaner = cti::summarizer::test::site_cleaners()[i];
    benchmark::RegisterBenchmark((std::string(cleaner.name) + "/all_pages").c_str(), run_cleaner, cleaner, pages)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(cleaner.name) + "/own_page").c_str(), run_cleaner, cleaner, own_pages[i])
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
