// Everything the item analysers find in a corpus of texts, written out in full, so that the
// output of two builds can be compared byte for byte after a change that must not alter it:
//   build/bench/analysis_dump [FILE ...] > analysis.txt
// The corpus: the article texts of the ingest benchmark's 800 pages (bench/ingest/article_page.hpp),
// each also with characters whose lower case or white space is unusual sprinkled in (dotted
// capital I, final sigma, Kelvin sign, long s, no-break space, curly quotes, line separators),
// and then the files named on the command line.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actors/actor_tags.hpp"
#include "attack_flow/attack_flow.hpp"
#include "bench_text.hpp"
#include "extractor/selector_extractor.hpp"
#include "family_pack.hpp"
#include "ingest/article_page.hpp"
#include "ioc/extract.hpp"
#include "observables/behaviors.hpp"
#include "observables/observables.hpp"
#include "rules/rules_in_text.hpp"
#include "tagging/tag_item.hpp"
#include "text/regex.hpp"

namespace {

std::string joined(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " | ")); }

// `text` with one of the unusual characters after every few dozen bytes (never inside a
// character).
std::string sprinkled(const std::string& text, unsigned seed) {
  static const std::vector<std::string> k_pieces = {"\u0130", "\u03A3", "\u212A",   "\u017F",        "\u00A0", "\u201C",
                                                    "\u2019", "\u2028", " \u03A3 ", "\u0130stanbul", "\u00DF"};
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    out += text[pos];
    const bool boundary = pos + 1 == text.size() || (static_cast<unsigned char>(text[pos + 1]) & 0xC0) != 0x80;
    if (boundary && rng() % 40 == 0) {
      out += k_pieces[rng() % k_pieces.size()];
    }
  }
  return out;
}

void dump(const std::string& name, const std::string& text) {
  std::string out = fmt::format("=== {} ({} bytes)\n", name, text.size());
  for (const auto& ioc : cti::ioc::find_article_iocs(text)) {
    out += fmt::format("ioc {} {}\n", ioc.type, ioc.value);
  }
  const std::string tagged = "Title\n\n" + text;
  for (const auto& cve : cti::tagging::find_cves(tagged)) {
    out += fmt::format("cve {}\n", cve);
  }
  for (const auto& family : cti::tagging::find_families(tagged, cti::bench::shipped_families())) {
    out += fmt::format("family {}\n", family);
  }
  for (const std::string_view actor : cti::actors::actor_names()) {
    if (cti::text::Regex::fixed(cti::text::word_pattern(actor)).is_match(text)) {
      out += fmt::format("actor {}\n", actor);
    }
  }
  const auto observables = cti::observables::extract_observables(text);
  for (const auto& o : observables) {
    out += fmt::format("observable {} {} {} {}\n", o.kind, o.value, o.confidence, o.evidence);
  }
  for (const auto& b : cti::observables::derive_behaviors(text, observables)) {
    out += fmt::format("behavior {} {} {} {} {} {} {} {} {} {} {} {}\n", b.behavior_type, b.logsource_product,
                       b.logsource_category, joined(b.sigma_fields), joined(b.attack_tags), b.confidence, b.score,
                       b.evidence, joined(b.source_observables), joined(b.command_lines), joined(b.artifacts),
                       b.evidence.size());
  }
  const auto nodes = cti::attack_flow::flow_nodes(text);
  if (nodes.size() >= 2) {
    const auto document = cti::attack_flow::flow_document(nodes);
    out += fmt::format("flow {}\n", document ? *document : "error: " + document.error().message);
  }
  for (const auto& rule : cti::rules::find_yara_blocks(text)) {
    out += fmt::format("yara {} {}\n", cti::rules::yara_rule_name(rule), rule);
  }
  for (const auto& rule : cti::rules::find_sigma_blocks(text)) {
    out += fmt::format("sigma {} {}\n", cti::rules::sigma_rule_name(rule), rule);
  }
  for (const auto& rule : cti::rules::find_snort_rules(text)) {
    out += fmt::format("snort {} {}\n", cti::rules::snort_rule_name(rule), rule);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

} // namespace

int main(int argc, char** argv) {
  const std::string report = cti::bench::threat_report();
  for (int feed = 0; feed < 8; ++feed) {
    for (int entry = 0; entry < 100; ++entry) {
      const std::string text = cti::extractor::extract_by_selectors(cti::bench::article_page(feed, entry, report),
                                                                    cti::extractor::SelectorRules::generic);
      dump(fmt::format("article {}/{}", feed, entry), text);
      dump(fmt::format("article {}/{}, sprinkled", feed, entry),
           sprinkled(text, static_cast<unsigned>(feed * 100 + entry)));
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    dump(argv[i], buffer.str());
    dump(std::string(argv[i]) + ", sprinkled", sprinkled(buffer.str(), static_cast<unsigned>(i)));
  }
  return 0;
}
