// Throughput of the feed parser on RSS 2.0 and Atom documents of about 300 KB, 1 MB and 5 MB,
// beside a bare libxml2 parse of the same bytes (the document tree built and freed, nothing read
// from it): the parser's share of that is what its own passes cost. The entries look like a news
// site's: titles with character references, escaped HTML summaries, bodies in CDATA (RSS, in
// English) or escaped (Atom, in Chinese), and HTML's named references. BM_ParseHostile times the
// shapes of a few megabytes that cost libxml2 time out of proportion to their size (bare libxml2
// takes about 20 s on the first and 90 s on the second): one tag of 100,000 attributes, 40,000
// namespaces declared around 400,000 prefixed elements, and 400,000 DOCTYPE declarations in the
// text of a document that is rewritten. Run on one core:
//   taskset -c 2 build/bench/feed_parse_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>

#include "bench_text.hpp"
#include "feeds/feed_parser.hpp"

namespace {

using Words = std::vector<std::string_view>;

const Words k_english = {
    "threat",    "actors",       "deployed", "a",        "new",         "loader",      "that",        "targets",
    "financial", "institutions", "in",       "several",  "regions",     "the",         "campaign",    "relies",
    "on",        "phishing",     "messages", "with",     "malicious",   "attachments", "researchers", "observed",
    "lateral",   "movement",     "through",  "remote",   "services",    "and",         "credential",  "dumping",
    "before",    "ransomware",   "was",      "executed", "Überwachung", "réseau",
};

// A Chinese-language site: nearly every character takes three bytes.
const Words k_chinese = {
    "威胁",     "行为者", "部署", "了",       "新的", "加载器", "针对", "金融机构", "多个",   "地区",
    "该",       "活动",   "依赖", "钓鱼",     "邮件", "恶意",   "附件", "研究人员", "观察到", "横向移动",
    "远程服务", "凭据",   "窃取", "勒索软件", "执行", "网络",   "安全", "漏洞",     "利用",   "样本",
};

std::string words(std::mt19937& rng, const Words& list, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += list[rng() % list.size()];
    out += i + 1 < count ? " " : ".";
  }
  return out;
}

// An article body as HTML: paragraphs with links, references and an indicator or two.
std::string body_html(std::mt19937& rng, const Words& list, int paragraphs) {
  std::string out;
  for (int p = 0; p < paragraphs; ++p) {
    out += "<p>" + words(rng, list, 30) + " The operators&#8217; server at 45.77." + std::to_string(rng() % 256) +
           ".12 answered &mdash; see <a href=\"https://vendor.example/report/" + std::to_string(rng() % 1000) +
           "?a=1&amp;b=2\">the report</a> &amp; the appendix&nbsp;(" + words(rng, list, 5) + ")</p>\n";
  }
  return out;
}

std::string rss_document(std::size_t target_bytes) {
  std::mt19937 rng(11);
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                    "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel><title>Security News &amp; Research"
                    "</title><link>https://news.example/</link>\n";
  for (int i = 0; doc.size() < target_bytes; ++i) {
    doc += "<item><title>" + cti::bench::escape_html(words(rng, k_english, 9)) + " &#8211; part " + std::to_string(i) +
           "</title><link>https://news.example/2024/05/article-" + std::to_string(i) +
           "/</link><guid isPermaLink=\"false\">news-" + std::to_string(i) +
           "</guid><pubDate>Wed, 01 May 2024 08:30:00 +0000</pubDate><dc:creator>Analyst " + std::to_string(i % 7) +
           "</dc:creator><description>" + cti::bench::escape_html(body_html(rng, k_english, 1)) +
           "</description><content:encoded><![CDATA[" + body_html(rng, k_english, 5) + "]]></content:encoded></item>\n";
  }
  return doc + "</channel></rss>\n";
}

std::string atom_document(std::size_t target_bytes) {
  std::mt19937 rng(13);
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
                    "<title type=\"html\">Research &amp;amp; Advisories</title><id>urn:feed:research</id>\n";
  for (int i = 0; doc.size() < target_bytes; ++i) {
    doc += "<entry><title type=\"html\">" + cti::bench::escape_html(words(rng, k_chinese, 9)) + " &#x2014; " +
           std::to_string(i) + "</title><link rel=\"alternate\" href=\"https://research.example/posts/" +
           std::to_string(i) + "\"/><id>urn:research:" + std::to_string(i) +
           "</id><published>2024-05-01T08:30:00Z</published><updated>2024-05-02T10:00:00+02:00</updated>"
           "<author><name>Team " +
           std::to_string(i % 5) + "</name></author><summary type=\"html\">" +
           cti::bench::escape_html(body_html(rng, k_chinese, 1)) + "</summary><content type=\"html\">" +
           cti::bench::escape_html(body_html(rng, k_chinese, 5)) + "</content></entry>\n";
  }
  return doc + "</feed>\n";
}

std::string hostile_document(std::int64_t shape) {
  std::string doc = "<rss><channel><title>Hostile</title>";
  if (shape == 0) {
    doc += "<item";
    for (int i = 0; i < 100'000; ++i) {
      doc += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    doc += "><title>T</title></item>";
  } else if (shape == 1) {
    for (int depth = 0; depth < 200; ++depth) {
      doc += "<x";
      for (int i = 0; i < 200; ++i) {
        doc += " xmlns:p" + std::to_string(depth) + "_" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
      }
      doc += ">";
    }
    for (int i = 0; i < 400'000; ++i) {
      doc += "<p0_0:y/>";
    }
    for (int depth = 0; depth < 200; ++depth) {
      doc += "</x>";
    }
  } else {
    doc += "<item><title>&nbsp;</title><description>";
    for (int i = 0; i < 400'000; ++i) {
      doc += "<!DOCTYPE x>";
    }
    doc += "</description></item>";
  }
  return doc + "<item><title>after</title></item></channel></rss>";
}

void run_parse(benchmark::State& state, const std::string& doc) {
  std::size_t entries = 0;
  for (auto _ : state) {
    auto feed = cti::feeds::parse_feed(doc);
    if (!feed) {
      state.SkipWithError(feed.error().message.c_str());
      return;
    }
    entries = feed->entries.size();
    benchmark::DoNotOptimize(feed->entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

// The same bytes through libxml2 alone, with the parser's options.
void run_bare(benchmark::State& state, const std::string& doc) {
  xmlInitParser();
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      XML_PARSE_NOCDATA | XML_PARSE_HUGE;
  for (auto _ : state) {
    xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8", options);
    benchmark::DoNotOptimize(parsed);
    xmlFreeDoc(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_ParseRss(benchmark::State& state) { run_parse(state, rss_document(static_cast<std::size_t>(state.range(0)))); }
void BM_BareLibxml2Rss(benchmark::State& state) {
  run_bare(state, rss_document(static_cast<std::size_t>(state.range(0))));
}
void BM_ParseAtom(benchmark::State& state) {
  run_parse(state, atom_document(static_cast<std::size_t>(state.range(0))));
}
void BM_BareLibxml2Atom(benchmark::State& state) {
  run_bare(state, atom_document(static_cast<std::size_t>(state.range(0))));
}

void BM_ParseHostile(benchmark::State& state) { run_parse(state, hostile_document(state.range(0))); }

constexpr std::int64_t k_sizes[] = {300 * 1024, 1024 * 1024, 5 * 1024 * 1024};

void sizes(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t size : k_sizes) {
    bench->Arg(size);
  }
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseRss)->Apply(sizes);
BENCHMARK(BM_BareLibxml2Rss)->Apply(sizes);
BENCHMARK(BM_ParseAtom)->Apply(sizes);
BENCHMARK(BM_BareLibxml2Atom)->Apply(sizes);
BENCHMARK(BM_ParseHostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
