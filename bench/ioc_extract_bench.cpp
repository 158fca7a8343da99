// Throughput of the article IOC scan (refang, the five kinds and the URL filters, without the
// database): on a threat report repeated to a few megabytes, and on about 30 MB of prose with an
// indicator about every 220 bytes (addresses public and private, digests of the three lengths in
// both cases, hex runs of other lengths, URLs kept and filtered, defanged forms, some non-ASCII
// text). The fingerprint printed on standard error hashes the found values in order, so two builds that store the
// same rows in the same order show the same number. Run on one core:
//   taskset -c 2 build/bench/ioc_extract_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_text.hpp"
#include "ioc/extract.hpp"
#include "text/ascii.hpp"

namespace {

namespace text = cti::text;

std::string hex_run(std::mt19937& rng, int digits, bool upper) {
  static constexpr std::string_view k_lower = "0123456789abcdef";
  static constexpr std::string_view k_upper = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < digits; ++i) {
    out += (upper ? k_upper : k_lower)[rng() % 16];
  }
  return out;
}

std::string dotted(std::mt19937& rng, unsigned first) {
  return std::to_string(first) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." +
         std::to_string(rng() % 256);
}

// One indicator, or a near miss, in the forms articles write them.
std::string indicator(std::mt19937& rng) {
  switch (rng() % 16) {
  case 0:
  case 1:
    return dotted(rng, 11 + rng() % 180);
  case 2:
    return dotted(rng, 10); // private
  case 3: {
    std::string ip = dotted(rng, 45 + rng() % 50);
    return text::replace_all(ip, ".", "[.]");
  }
  case 4:
    return hex_run(rng, 32, rng() % 4 == 0);
  case 5:
    return hex_run(rng, 40, false);
  case 6:
  case 7:
    return hex_run(rng, 64, rng() % 8 == 0);
  case 8:
    return hex_run(rng, 16 + static_cast<int>(rng() % 48), false); // an identifier, no digest
  case 9:
    return "https://cdn" + std::to_string(rng() % 900) + ".bad-host.example/gate/" + hex_run(rng, 8, false) + ".php";
  case 10:
    return "hxxps://files" + std::to_string(rng() % 300) + "[.]example[.]net/payload/stage2.bin";
  case 11:
    return "(see https://research.example-security.com/blog/" + std::to_string(rng() % 5000) + "/).";
  case 12:
    return "https://www.googletagmanager.com/gtag/js?id=G-" + hex_run(rng, 6, true);
  case 13:
    return "https://vendor.example.org/wp-content/uploads/figure" + std::to_string(rng() % 90) + ".png";
  case 14:
    return "Ausführung über « " + dotted(rng, 151) + " » — 攻撃者";
  default:
    return "http://" + dotted(rng, 23 + rng() % 60) + ":8080/api/v" + std::to_string(rng() % 4) + "/beacon";
  }
}

// About `target_bytes` of the report's prose, an indicator after every 150 to 290 bytes.
std::string realistic_corpus(std::size_t target_bytes) {
  const std::string report = cti::bench::threat_report();
  std::vector<std::string_view> words;
  for (const std::string_view word : text::split(report, ' ')) {
    if (!word.empty() && word.find_first_of("0123456789/") == std::string_view::npos) {
      words.push_back(word);
    }
  }
  std::mt19937 rng(20240501);
  std::string corpus;
  corpus.reserve(target_bytes + 1024);
  while (!words.empty() && corpus.size() < target_bytes) {
    const std::size_t stretch = corpus.size() + 150 + rng() % 140;
    while (corpus.size() < stretch) {
      corpus += words[rng() % words.size()];
      corpus += ' ';
    }
    corpus += indicator(rng);
    corpus += rng() % 5 == 0 ? ".\n" : " ";
  }
  return corpus;
}

std::uint64_t fingerprint(const std::vector<cti::ioc::FoundIoc>& found) {
  std::uint64_t hash = 1469598103934665603ULL; // FNV-1a over "type value\n" in order
  const auto mix = [&hash](std::string_view part) {
    for (const char c : part) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
  };
  for (const auto& ioc : found) {
    mix(ioc.type);
    mix(" ");
    mix(ioc.value);
    mix("\n");
  }
  return hash;
}

void run_scan(benchmark::State& state, const char* name, const std::string& corpus) {
  if (corpus.empty()) {
    state.SkipWithError("bench/data/threat_report.txt is missing");
    return;
  }
  std::vector<cti::ioc::FoundIoc> found;
  for (auto _ : state) {
    found = cti::ioc::find_article_iocs(corpus);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.counters["iocs"] = static_cast<double>(found.size());
  std::fprintf(stderr, "%s: %zu indicators, fingerprint %016llx\n", name, found.size(),
               static_cast<unsigned long long>(fingerprint(found)));
}

void BM_FindArticleIocs(benchmark::State& state) {
  run_scan(state, "report",
           cti::bench::repeated(cti::bench::threat_report() + "\n\n", static_cast<std::size_t>(state.range(0))));
}

void BM_FindArticleIocsRealistic(benchmark::State& state) {
  run_scan(state, "realistic", realistic_corpus(static_cast<std::size_t>(state.range(0))));
}

// One report (a typical article) and a few megabytes (a long PDF report).
BENCHMARK(BM_FindArticleIocs)->Arg(12 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindArticleIocsRealistic)->Arg(30 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
