// The CPU an ingested item costs its analysers, on the article texts of the ingest benchmark's
// stand-in news sites (bench/ingest/article_page.hpp, about 23 KB of text each): the IOC scan, the
// CVE and malware-family scan (against the shipped family pack), actor tagging, host observables
// and behaviours, the attack flow and its document, and the detection rules, each alone and all
// together (EveryAnalyser, through each analyser's own entry; FeedItemAnalysis, all that a feed
// task finds before it takes the write lock). Times are for a corpus of 16 articles. Median of one
// core:
//   taskset -c 2 build/bench/item_analysis_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "actors/actor_tags.hpp"
#include "attack_flow/attack_flow.hpp"
#include "bench_text.hpp"
#include "db/schema.hpp"
#include "extractor/selector_extractor.hpp"
#include "family_pack.hpp"
#include "ingest/article_page.hpp"
#include "ingest/item_analysis.hpp"
#include "ioc/extract.hpp"
#include "observables/behaviors.hpp"
#include "observables/observables.hpp"
#include "rules/rules_in_text.hpp"
#include "tagging/tag_item.hpp"

namespace {

constexpr int k_articles = 16;

// The texts the ingest stores for the first articles of two feeds.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    const std::string report = cti::bench::threat_report();
    std::vector<std::string> out;
    for (int i = 0; i < k_articles; ++i) {
      out.push_back(cti::extractor::extract_by_selectors(cti::bench::article_page(i % 2, i / 2, report),
                                                         cti::extractor::SelectorRules::generic));
    }
    return out;
  }();
  return texts;
}

std::size_t iocs(const std::string& text) { return cti::ioc::find_article_iocs(text).size(); }

std::size_t tags(const std::string& text) {
  const std::string tagged = "Story\n\n" + text; // title, no summary, content
  return cti::tagging::find_cves(tagged).size() +
         cti::tagging::find_families(tagged, cti::bench::shipped_families()).size();
}

std::size_t observables(const std::string& text) {
  const auto found = cti::observables::extract_observables(text);
  return found.size() + cti::observables::derive_behaviors(text, found).size();
}

std::size_t flow(const std::string& text) {
  const auto nodes = cti::attack_flow::flow_nodes(text);
  return nodes.size() < 2 ? 0 : cti::attack_flow::flow_document(nodes).value().size();
}

std::size_t rules(const std::string& text) {
  std::size_t found = 0;
  for (const auto& rule : cti::rules::find_yara_blocks(text)) {
    found += cti::rules::yara_rule_name(rule).size();
  }
  for (const auto& rule : cti::rules::find_sigma_blocks(text)) {
    found += cti::rules::sigma_rule_name(rule).size();
  }
  for (const auto& rule : cti::rules::find_snort_rules(text)) {
    found += cti::rules::snort_rule_name(rule).size();
  }
  return found;
}

// Actor tagging searches and writes in one call: it runs on an in-memory database holding the
// item, whose links are removed again between calls outside the timing.
class ActorStore {
public:
  ActorStore() {
    (void)cti::db::init_schema(db_);
    (void)db_.exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')");
  }
  std::size_t tag(const std::string& text) { return cti::actors::tag_actors_in_item(db_, 1, text).value(); }
  void clear() { (void)db_.exec("DELETE FROM item_tags"); }

private:
  cti::db::Db db_ = cti::db::Db::open(":memory:").value();
};

template <class Analyse> void run(benchmark::State& state, Analyse analyse) {
  const auto& texts = corpus();
  (void)cti::bench::shipped_families();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      benchmark::DoNotOptimize(analyse(text));
    }
  }
  for (const std::string& text : texts) {
    bytes += text.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_articles);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Iocs(benchmark::State& state) { run(state, iocs); }
void BM_CveAndFamilyTags(benchmark::State& state) { run(state, tags); }
void BM_Observables(benchmark::State& state) { run(state, observables); }
void BM_AttackFlow(benchmark::State& state) { run(state, flow); }
void BM_Rules(benchmark::State& state) { run(state, rules); }

void BM_Actors(benchmark::State& state) {
  ActorStore store;
  run(state, [&](const std::string& text) {
    const std::size_t linked = store.tag(text);
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    return linked;
  });
}

void BM_EveryAnalyser(benchmark::State& state) {
  ActorStore store;
  run(state, [&](const std::string& text) {
    const std::size_t found = iocs(text) + tags(text) + store.tag(text) + observables(text) + flow(text) + rules(text);
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    return found;
  });
}

// What a feed task finds before it takes the write lock: the indicators, the tags of the text a
// new item holds, and everything the other analysers store.
void BM_FeedItemAnalysis(benchmark::State& state) {
  (void)cti::tagging::known_malware_families(); // built once per process, outside the timing
  run(state, [](const std::string& text) {
    const auto analysis = cti::ingest::analyse_text(text, text);
    return iocs(text) + cti::tagging::scan_item_text("Story\n\n" + text).tags.families.size() + analysis.actors.size() +
           analysis.rules.size();
  });
}

BENCHMARK(BM_Iocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CveAndFamilyTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Observables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryAnalyser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedItemAnalysis)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
