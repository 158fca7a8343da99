// Throughput of the summary builders on an article-sized text, a long report and hostile shapes
// (one huge word of dots, one huge line, which the site cleaners take too; their throughput on
// site pages is bench/site_cleaners_bench.cpp). Run:
//   build/bench/summaries_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <string>

#include "bench_text.hpp"
#include "summarizer/fortiguard_cleaner.hpp"
#include "summarizer/freebuf_summary.hpp"
#include "summarizer/prefilters.hpp"
#include "summarizer/research_cleaners.hpp"
#include "summarizer/socprime_cleaner.hpp"
#include "summarizer/summary_builder.hpp"
#include "summarizer/unit42_cleaner.hpp"

namespace {

using cti::summarizer::k_summary_limits;

// The report without its summary headings, so the builders walk every paragraph.
std::string report() {
  std::string text = cti::bench::threat_report();
  text.replace(text.find("Executive Summary"), 17, "Background");
  text.replace(text.find("Key findings"), 12, "Findings");
  return text;
}

using cti::bench::repeated;

// About 2 MB of report text with table-of-contents dot leaders between its copies.
std::string long_report() {
  return repeated(report() + "\n\nIntroduction ........................................ 5\n\n", 2'000'000);
}

template <class Fn> void run(benchmark::State& state, const std::string& text, Fn fn) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BuildSummaryArticle(benchmark::State& state) {
  run(state, report(),
      [](const std::string& t) { return cti::summarizer::build_summary("Title", t, k_summary_limits); });
}
BENCHMARK(BM_BuildSummaryArticle);

void BM_BuildSummaryLongReport(benchmark::State& state) {
  run(state, long_report(),
      [](const std::string& t) { return cti::summarizer::build_summary("Title", t, k_summary_limits); });
}
BENCHMARK(BM_BuildSummaryLongReport)->Unit(benchmark::kMillisecond);

void BM_BuildSummaryOneWordOfDots(benchmark::State& state) {
  run(state, repeated("a.b!(", static_cast<std::size_t>(state.range(0))),
      [](const std::string& t) { return cti::summarizer::build_summary("", t, k_summary_limits); });
}
BENCHMARK(BM_BuildSummaryOneWordOfDots)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);

void BM_SiteCleanersOneHugeLine(benchmark::State& state) {
  run(state, repeated("The loader moved laterally, then stopped; ", static_cast<std::size_t>(state.range(0))),
      [](const std::string& t) {
        return cti::summarizer::filter_byline_lines(t).size() + cti::summarizer::filter_meta_lines(t).size() +
               cti::summarizer::clean_unit42_text(t).has_value() + cti::summarizer::clean_fortiguard_text(t).size() +
               cti::summarizer::clean_generic_article(t).size() + cti::summarizer::filter_tracker_lines(t).size() +
               cti::summarizer::clean_socprime_text(t).size() +
               cti::summarizer::build_summary_alt("", t, k_summary_limits).size();
      });
}
BENCHMARK(BM_SiteCleanersOneHugeLine)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);

// Markup that never closes: script start tags without an end tag and comments without their end,
// which the markup removal must pass in one scan rather than once per start tag.
void BM_SiteCleanersUnclosedMarkup(benchmark::State& state) {
  run(state, repeated("<script a>var x = 1; <!-- note ", static_cast<std::size_t>(state.range(0))),
      [](const std::string& t) {
        return cti::summarizer::clean_fortiguard_text(t).size() + cti::summarizer::clean_generic_article(t).size();
      });
}
BENCHMARK(BM_SiteCleanersUnclosedMarkup)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
