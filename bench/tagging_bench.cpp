// Tagging of one item's text (CVE identifiers and malware families) against the shipped
// malware-family pack, on a realistic article of about 50 KB: the threat report repeated.
// Compares the one-pass matcher with trying every name's own pattern. Run from the source
// folder, so that the tagging of a stored item finds the pack as a user's working folder does:
//   build/bench/tagging_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_text.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "family_pack.hpp"
#include "tagging/families.hpp"
#include "tagging/tag_item.hpp"

namespace {

constexpr std::size_t k_article_bytes = 50 * 1024;

std::string article() {
  return cti::bench::repeated(cti::bench::threat_report() + "\n\n", k_article_bytes).substr(0, k_article_bytes);
}

void BM_FamiliesEveryNamesOwnPattern(benchmark::State& state) {
  const std::string text = article();
  std::vector<cti::text::Regex> patterns;
  for (const std::string& name : cti::bench::shipped_family_names()) {
    patterns.push_back(*cti::tagging::word_regex(name));
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& pattern : patterns) {
      found += pattern.is_match(text) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["names"] = static_cast<double>(patterns.size());
  state.counters["found"] = static_cast<double>(found);
}

void BM_FamiliesMatcher(benchmark::State& state) {
  const std::string text = article();
  const cti::tagging::FamilyMatcher matcher(cti::bench::shipped_family_names());
  std::size_t found = 0;
  for (auto _ : state) {
    found = matcher.found_in(text).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["names"] = static_cast<double>(matcher.size());
  state.counters["found"] = static_cast<double>(found);
}

// The whole scan of one item: CVE identifiers, listed names and suffixed names.
void BM_TagText(benchmark::State& state) {
  const std::string text = article();
  const cti::tagging::FamilyMatcher matcher(cti::bench::shipped_family_names());
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::tagging::find_cves(text).size() + cti::tagging::find_families(text, matcher).size());
  }
}

// tag_item on a stored item: the read, the scan and the transaction that replaces its rows.
void BM_TagStoredItem(benchmark::State& state) {
  auto db = cti::db::Db::open(":memory:").value();
  if (!cti::db::init_schema(db) ||
      !db.execute("INSERT INTO items(source, source_url, item_url, title, content) VALUES ('s', 's', 'u', 't', ?1)",
                  article())) {
    state.SkipWithError("could not seed the database");
    return;
  }
  (void)cti::tagging::known_malware_families(); // built once per process, outside the timing
  for (auto _ : state) {
    benchmark::DoNotOptimize(cti::tagging::tag_item(db, 1).value());
  }
  state.counters["names"] = static_cast<double>(cti::tagging::known_malware_families().size());
}

BENCHMARK(BM_FamiliesEveryNamesOwnPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamiliesMatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagStoredItem)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
