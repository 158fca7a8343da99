// Throughput of the single-page text steps: the regex article extractor, the executive-summary
// blocks, the metadata patterns, and PDF text through its temporary file. Run:
//   build/bench/page_text_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "extractor/article_meta.hpp"
#include "extractor/pdf_text.hpp"
#include "extractor/regex_article.hpp"
#include "extractor/text_blocks.hpp"
#include "util/file.hpp"

namespace {

// A research page of about 60 KB: head scripts, an executive summary, sections and paragraphs.
std::string research_page() {
  std::string html = "<html><head><title>Loader analysis</title><meta property=\"og:title\" content=\"Loader\">"
                     "<meta property=\"article:published_time\" content=\"2024-03-05T10:20:30+02:00\">";
  // Twenty script blocks, each with its own id from the loop index, fill the head before any body
  // text appears.
  for (int i = 0; i < 20; ++i) {
    html += "<script>var webData = {id: " + std::to_string(i) + "}; document.cookie = 'x';</script>";
  }
  html += "</head><body><h2>Executive Summary</h2><p>Attackers sent a phishing message to the finance team. The "
          "attachment dropped a loader that fetched a second stage.</p>";
  // There are 20 sections of 10 identical paragraphs each, so 200 body paragraphs follow the
  // single summary paragraph.
  for (int s = 0; s < 20; ++s) {
    html += "<h2>Section " + std::to_string(s) + "</h2>";
    for (int p = 0; p < 10; ++p) {
      html += "<p class=\"body\">The loader moved laterally through <b>remote management</b> tools and disabled the "
              "endpoint agents on every host it reached.</p>";
    }
  }
  // A last short paragraph follows the final section, so the body does not end on a body
  // paragraph.
  return html + "<p>Additional Resources</p></body></html>";
}

// A damaged page: a thousand "<p" openings and no closing tag anywhere.
std::string unclosed_paragraphs() {
  std::string html = "<html><body>";
  for (int i = 0; i < 1000; ++i) {
    // Each pass adds "<p>" with no "</p>", so the only closing tags on the page are those of body
    // and html.
    html += "<p>Paragraph text that never closes, one of many on a broken page. ";
  }
  return html + "</body></html>";
}

void BM_ExtractArticleTextSummary(benchmark::State& state) {
  const std::string page = research_page();
  for (auto _ : state) {
    // DoNotOptimize keeps the returned text alive, so the compiler cannot drop the extraction as
    // unused work.
    benchmark::DoNotOptimize(cti::extractor::extract_article_text(page));
  }
  // The throughput figure is iterations times page size; 1000 iterations over a 60 KB page count
  // as 60 MB processed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractArticleTextSummary);

void BM_ExtractArticleTextPage(benchmark::State& state) {
  std::string page = research_page();
  // "Executive Summary" is 17 characters long, so the whole heading becomes "Overview" and the
  // page has no summary heading at all. The heading is always present in research_page, so find
  // never returns npos here.
  page.replace(page.find("Executive Summary"), 17, "Overview");
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::extract_article_text(page));
  }
  // The size is read after the replacement, which makes the page 9 bytes shorter than the
  // unchanged one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractArticleTextPage);

void BM_ExtractArticleTextUnclosed(benchmark::State& state) {
  const std::string page = unclosed_paragraphs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::extract_article_text(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractArticleTextUnclosed);

void BM_HtmlToTextBlocks(benchmark::State& state) {
  const std::string page = research_page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::html_to_text_blocks(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToTextBlocks);

void BM_ExtractArticleMeta(benchmark::State& state) {
  const std::string page = research_page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::extract_article_meta(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractArticleMeta);

void BM_PdfToText(benchmark::State& state) {
  // The file is read with the k_max_text_file size limit, and the result is tested before it is
  // dereferenced.
  const auto pdf = cti::file::read_input(std::filesystem::path(CTI_BENCH_DATA_DIR) / "../../tests/fixtures/report.pdf",
                                         cti::file::k_max_text_file);
  if (!pdf) {
    state.SkipWithError("report.pdf not found");
    return;
  }
  // A failed extraction (no PDF reader beside the program) would time nothing but the failure.
  if (const auto text = cti::extractor::pdf_to_text(*pdf); !text) {
    // The first cause is reported when there is one; otherwise the top-level message is reported.
    state.SkipWithError(text.error().causes.empty() ? text.error().message.c_str() : text.error().causes[0].c_str());
    return;
  }
  // No bytes are recorded for this benchmark, so only the time per conversion is reported.
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::extractor::pdf_to_text(*pdf));
  }
}
BENCHMARK(BM_PdfToText);

} // namespace

// BENCHMARK_MAIN defines main, which parses flags such as --benchmark_min_time and runs every
// registered benchmark.
BENCHMARK_MAIN();
