// Throughput of the ingest road's text steps: feed parsing (RSS, Atom, JSON Feed), article
// extraction on a typical article page, and a feed road's two texts of a page (the stored text and
// the rule finders'), with and without code blocks or line breaks, and on the pages of the
// stand-in news sites, with the rule finders after. Run:
//   build/bench/ingest_text_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "extractor/article_body.hpp"
#include "extractor/selector_extractor.hpp"
#include "feeds/feed_parser.hpp"
#include "ingest/article_page.hpp"
#include "rules/rules_in_text.hpp"
#include "sites/article_text.hpp"

namespace {

// Builds an RSS 2.0 channel of `items` posts numbered from 0, each with an escaped ampersand in
// its title, escaped markup in its description and a CDATA body that holds an IP address, so the
// parser meets entities, CDATA and the content namespace on every item.
std::string rss_feed(int items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                    "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Lab</title>";
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    xml += "<item><title>Post " + n + " &amp; more</title><link>https://blog.example/post-" + n + "</link><guid>id-" +
           n + "</guid><pubDate>Mon, 06 May 2024 10:00:00 +0000</pubDate><description>Summary &lt;b&gt;" + n +
           "&lt;/b&gt;</description><content:encoded><![CDATA[<p>Body of post " + n +
           " with 198.51.100.7</p>]]></content:encoded></item>";
  }
  return xml + "</channel></rss>";
}

// Builds an Atom feed whose entries carry their link as an href attribute of a rel="alternate"
// element and an ISO 8601 date, not RSS's child text and RFC 822 date.
std::string atom_feed(int entries) {
  std::string xml = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Lab</title>";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    xml += "<entry><id>urn:x:" + n + "</id><title>Entry " + n +
           "</title><link rel=\"alternate\" href=\"https://a.example/" + n +
           "\"/><updated>2024-05-06T10:00:00Z</updated><summary>Summary " + n + "</summary></entry>";
  }
  return xml + "</feed>";
}

// Builds a JSON Feed 1.1 document; with zero items the array stays empty, "[]".
std::string json_feed(int items) {
  std::string json = R"({"version":"https://jsonfeed.org/version/1.1","title":"Lab","items":[)";
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    // A comma goes before every item but the first, which keeps the array valid JSON.
    if (i > 0) {
      json += ',';
    }
    json += R"({"id":")" + n + R"(","url":"https://j.example/)" + n + R"(","title":"Item )" + n +
            R"(","content_html":"<p>x</p>","date_published":"2024-05-06T10:00:00Z"})";
  }
  return json + "]}";
}

// What an article page holds besides its prose.
enum class Extras { none, code, line_breaks };

// Navigation, scripts, forty paragraphs and a footer; with `code`, a published rule in a <pre>
// block after every tenth paragraph; with `line_breaks`, a <br> in every tenth paragraph.
std::string article_page(Extras extras = Extras::none) {
  // The script, style and navigation come before the article so that the extractors must pass over
  // them to reach the prose.
  std::string html = "<html><head><script>window.dataLayer=[];</script><style>body{color:red}</style></head><body>"
                     "<nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/news\">News</a></li></ul></nav>"
                     "<article><h1>Campaign analysis</h1>";
  // The test i % 10 == 9 holds for paragraphs 9, 19, 29 and 39, so a page gets four line breaks or
  // four code blocks.
  for (int i = 0; i < 40; ++i) {
    html += "<p>Paragraph " + std::to_string(i) +
            " describes the intrusion set, its loaders and the infrastructure at 198.51.100.7 used for staging " +
            (extras == Extras::line_breaks && i % 10 == 9 ? "<br>" : "") +
            "second-stage payloads over several weeks.</p>";
    if (extras == Extras::code && i % 10 == 9) {
      // The rule keeps its newlines inside the <pre> block, which gives the rule text something to
      // hold apart from the prose.
      html += "<pre><code>rule Loader_" + std::to_string(i) +
              " {\n  strings:\n    $a = \"stage2.dll\"\n  condition:\n    $a\n}</code></pre>";
    }
  }
  return html + "</article><footer><p>Copyright 2024</p></footer></body></html>";
}

// Shared loop: each iteration runs `work` on the same input, and DoNotOptimize keeps its result so
// the call cannot be dropped; bytes processed are iterations times input size, so 1000 iterations
// over a 20 KB page count 20 MB.
template <class Work> void run(benchmark::State& state, const std::string& input, Work work) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(work(input));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseRss(benchmark::State& state) {
  // The feed benchmarks all call parse_feed, which dereferences its result with ->, and report the
  // number of entries it found.
  run(state, rss_feed(40), [](const std::string& s) { return cti::feeds::parse_feed(s)->entries.size(); });
}
void BM_ParseAtom(benchmark::State& state) {
  run(state, atom_feed(40), [](const std::string& s) { return cti::feeds::parse_feed(s)->entries.size(); });
}
void BM_ParseJsonFeed(benchmark::State& state) {
  run(state, json_feed(40), [](const std::string& s) { return cti::feeds::parse_feed(s)->entries.size(); });
}
void BM_ExtractArticleBody(benchmark::State& state) {
  run(state, article_page(), [](const std::string& s) { return cti::extractor::extract_article_body(s).size(); });
}
void BM_ExtractBySelectors(benchmark::State& state) {
  run(state, article_page(), [](const std::string& s) {
    return cti::extractor::extract_by_selectors(s, cti::extractor::SelectorRules::generic).size();
  });
}

void feed_page_texts(benchmark::State& state, Extras extras) {
  // Every fetch gets a 404 with an empty body, so no linked page is ever fetched and only the
  // given page is timed.
  const cti::extractor::PageFetcher no_fetch = [](const std::string& url) -> cti::Result<cti::net::Response> {
    return cti::net::Response{404, url, {}, ""};
  };
  const cti::net::ParsedUrl url("https://blog.example/post");
  run(state, article_page(extras), [&](const std::string& s) {
    const auto texts = cti::sites::feed_page_texts(s, url, no_fetch, cti::sites::ArticleTextMode::feed);
    // Both texts' sizes are summed so that neither can be optimised away.
    return texts.text.size() + texts.rule_text.size();
  });
}
// The stand-in news sites' pages of bench/ingest_run.sh: about 41 KB each around a threat report,
// some with the detection rules articles publish; with `rules`, the rule finders on each page's
// rule text too.
void news_pages(benchmark::State& state, bool rules) {
  const cti::extractor::PageFetcher no_fetch = [](const std::string& url) -> cti::Result<cti::net::Response> {
    return cti::net::Response{404, url, {}, ""};
  };
  const cti::net::ParsedUrl url("https://news.example/post");
  const std::string report = cti::bench::threat_report();
  std::vector<std::string> pages;
  std::size_t bytes = 0;
  // Eight pages, feed entry % 2 and entry entry / 2: entries 0 to 3 of feeds 0 and 1, so entry 5
  // is feed 1, entry 2. These are the first articles of two feeds.
  for (int entry = 0; entry < 8; ++entry) {
    pages.push_back(cti::bench::article_page(entry % 2, entry / 2, report));
    bytes += pages.back().size();
  }
  for (auto _ : state) {
    for (const std::string& page : pages) {
      const auto texts = cti::sites::feed_page_texts(page, url, no_fetch, cti::sites::ArticleTextMode::feed);
      // With `rules` false the rule finders are not called, so the two benchmarks differ only by
      // find_rules.
      benchmark::DoNotOptimize(texts.text.size() + texts.rule_text.size() +
                               (rules ? cti::rules::find_rules(texts.rule_text).size() : 0));
    }
  }
  // Each iteration handles all eight pages, so the byte count is their summed size, not one
  // page's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
void BM_FeedPageTextsNewsPages(benchmark::State& state) { news_pages(state, false); }
void BM_FeedPageRulesNewsPages(benchmark::State& state) { news_pages(state, true); }

void BM_FeedPageTexts(benchmark::State& state) { feed_page_texts(state, Extras::none); }
void BM_FeedPageTextsWithCode(benchmark::State& state) { feed_page_texts(state, Extras::code); }
void BM_FeedPageTextsWithLineBreaks(benchmark::State& state) { feed_page_texts(state, Extras::line_breaks); }

// Times are shown in microseconds; each call handles one page or one 40-item feed.
BENCHMARK(BM_ParseRss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAtom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseJsonFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractArticleBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractBySelectors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedPageTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedPageTextsWithCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedPageTextsWithLineBreaks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedPageTextsNewsPages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedPageRulesNewsPages)->Unit(benchmark::kMicrosecond);

} // namespace
// Supplies main, which parses flags such as --benchmark_min_time and runs every registered
// benchmark.
BENCHMARK_MAIN();
