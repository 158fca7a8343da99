// Time of reading pages of deeply nested elements, from 1,000 to 200,000 levels (the deepest is a
// 2.2 MB page), against the depth: parsing alone, and the two article extractors that parse and
// walk the tree. Run:
//   build/bench/html_depth_bench --benchmark_min_time=1 --benchmark_time_unit=ms
#include <benchmark/benchmark.h>

#include <string>

#include "extractor/article_body.hpp"
#include "extractor/html_document.hpp"
#include "extractor/selector_extractor.hpp"

namespace {

// `depth` nested <div> elements around one sentence, every level closed.
std::string nested_page(std::int64_t depth) {
  std::string html = "<html><head><title>Deep</title></head><body>";
  html.reserve(static_cast<std::size_t>(depth) * 11 + 200);
  for (std::int64_t i = 0; i < depth; ++i) {
    html += "<div>";
  }
  html += "The loader beaconed to its server and dropped a second stage on every host it reached.";
  for (std::int64_t i = 0; i < depth; ++i) {
    html += "</div>";
  }
  return html + "</body></html>";
}

void depths(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t depth : {1000, 10000, 20000, 40000, 80000, 200000}) {
    bench->Arg(depth);
  }
  bench->Unit(benchmark::kMillisecond);
}

void BM_ParseNested(benchmark::State& state) {
  const std::string page = nested_page(state.range(0));
  for (auto _ : state) {
    const cti::extractor::HtmlDocument doc(page);
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseNested)->Apply(depths);

void BM_ArticleBodyNested(benchmark::State& state) {
  const std::string page = nested_page(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::extract_article_body(page));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ArticleBodyNested)->Apply(depths);

void BM_SelectorsNested(benchmark::State& state) {
  const std::string page = nested_page(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::extract_by_selectors(page, cti::extractor::SelectorRules::generic));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SelectorsNested)->Apply(depths);

} // namespace

BENCHMARK_MAIN();
