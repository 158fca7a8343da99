// Every function that runs patterns over outside text (rules, pages, IOCs, observables, tags,
// ATT&CK phrases, attack flows, summaries), timed on generated worst cases at 64 KB, 256 KB and 1 MB. Each case
// is one text shape that once made a pattern rescan the text from every start position: a piece
// repeated up to the size, between an optional head and tail. Every function also runs on an
// indicator appendix (bench_text.hpp), whose paragraphs share their wording, which makes an
// analyser that compares each finding with every kept one of its kind quadratic. Linear time
// shows as a growth of about 16 from 64 KB to 1 MB; 256 would be quadratic. A size is skipped
// once the one before it took more than 20 s. Run by hand after a build:
//   build/bench/worst_case_patterns_bench [--filter TEXT] [--sizes KB,KB,...] [--shapes]
// --shapes crosses every function with every piece and every text of page_shapes.hpp (varied
// prose, indicator lists, host command lines...), a search for new worst cases, instead of
// running the listed cases.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "MITRETech/attack_map.hpp"
#include "MITRETech/technique_map.hpp"
#include "actors/actor_tags.hpp"
#include "attack_flow/attack_flow.hpp"
#include "bench_text.hpp"
#include "cvebackfill/backfill.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "extractor/article_body.hpp"
#include "extractor/article_meta.hpp"
#include "extractor/regex_article.hpp"
#include "extractor/selector_extractor.hpp"
#include "extractor/text_blocks.hpp"
#include "ioc/classify.hpp"
#include "ioc/extract.hpp"
#include "observables/behaviors.hpp"
#include "observables/observables.hpp"
#include "offline_ingestion/stix_import.hpp"
#include "page_shapes.hpp"
#include "rules/rule_iocs.hpp"
#include "rules/rules_in_text.hpp"
#include "summarizer/freebuf_summary.hpp"
#include "summarizer/item_summary.hpp"
#include "summarizer/summary_builder.hpp"
#include "tagging/families.hpp"
#include "tagging/tag_item.hpp"

namespace {

using namespace cti;

// A text analysis under test: runs over `text`, and returns something so the work is kept.
using Analysis = std::function<std::size_t(std::string_view text)>;

// The name is both the row label and the key that Case::function is matched against.
struct Function {
  std::string_view name;
  Analysis run;
};

// An item in an in-memory database, for the analysers that store what they find.
struct ItemDb {
  // The schema and one item are created in a fresh in-memory database; the actors case addresses
  // that item as id 1.
  db::Db db;
  ItemDb() : db(db::Db::open(":memory:").value()) {
    (void)db::init_schema(db);
    (void)db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')");
  }
};

// Only the URL differs between the summary entries, and the summary's length is returned so the
// work is used.
std::size_t summary_of(std::string_view url, std::string_view text) {
  return summarizer::summarize_item("Title", url, text).size();
}

// The list is built once, and each lambda returns a size derived from its result, so the analysis
// cannot be skipped as unused.
const std::vector<Function>& functions() {
  static const std::vector<Function> all = {
      {"rules: IOCs of a rule",
       [](std::string_view t) { return rules::extract_rule_iocs(t, *ioc::PublicSuffixList::system().value()).size(); }},
      {"rules: YARA blocks", [](std::string_view t) { return rules::find_yara_blocks(t).size(); }},
      {"rules: Sigma blocks", [](std::string_view t) { return rules::find_sigma_blocks(t).size(); }},
      {"rules: Snort rules", [](std::string_view t) { return rules::find_snort_rules(t).size(); }},
      {"rules: rule names",
       [](std::string_view t) {
         // The three rule-name extractors are summed into a single timing.
         return rules::yara_rule_name(t).size() + rules::sigma_rule_name(t).size() + rules::snort_rule_name(t).size();
       }},
      {"page: article body", [](std::string_view t) { return extractor::extract_article_body(t).size(); }},
      {"page: selector text",
       [](std::string_view t) { return extractor::extract_by_selectors(t, extractor::SelectorRules::generic).size(); }},
      {"page: text blocks", [](std::string_view t) { return extractor::html_to_text_blocks(t).value_or("").size(); }},
      {"page: regex article", [](std::string_view t) { return extractor::extract_article_text(t).size(); }},
      {"page: metadata",
       [](std::string_view t) { return extractor::extract_article_meta(t).title.value_or("").size(); }},
      {"iocs: article IOCs", [](std::string_view t) { return ioc::find_article_iocs(t).size(); }},
      {"iocs: IOC file lines", [](std::string_view t) { return ioc::parse_ioc_lines(t).size(); }},
      {"iocs: STIX pattern", [](std::string_view t) { return offline_ingestion::pattern_iocs(t).size(); }},
      {"observables: host observables", [](std::string_view t) { return observables::extract_observables(t).size(); }},
      {"observables: behaviours",
       [](std::string_view t) { return observables::derive_behaviors(t, observables::extract_observables(t)).size(); }},
      {"tags: CVEs", [](std::string_view t) { return tagging::find_cves(t).size(); }},
      {"tags: malware families",
       [](std::string_view t) { return tagging::find_families(t, tagging::known_malware_families()).size(); }},
      {"tags: actors",
       [](std::string_view t) {
         // A new database is opened for each call, so the timing includes opening it and creating
         // the schema, and nothing stored carries over from the previous size.
         ItemDb item;
         return actors::tag_actors_in_item(item.db, 1, t).value_or(0);
       }},
      {"tags: backfill",
       [](std::string_view t) {
         ItemDb item;
         (void)item.db.execute("UPDATE items SET content = ?1", t);
         // The backfill reads the text from the item's content column, which is set by the UPDATE
         // above.
         return static_cast<std::size_t>(cvebackfill::backfill_tags(item.db, std::nullopt).value_or(0));
       }},
      {"attack: technique phrases",
       [](std::string_view t) {
         // The map is loaded only on the first call, so the first size timed for this function
         // also includes reading the YAML.
         static const auto rules = mitretech::load_attack_map(CTI_SOURCE_DIR "/config/attack_map.yaml").value();
         // When no body is found, nothing is matched and 0 is returned.
         const auto body = mitretech::search_body(t, {});
         return body ? mitretech::match_techniques(rules, *body).size() : 0;
       }},
      {"attack flow: stages", [](std::string_view t) { return attack_flow::flow_nodes(t).size(); }},
      {"summary: any site", [](std::string_view t) { return summary_of("https://example.com/a", t); }},
      {"summary: CyberScoop", [](std::string_view t) { return summary_of("https://cyberscoop.com/a", t); }},
      {"summary: Securelist", [](std::string_view t) { return summary_of("https://securelist.com/a", t); }},
      {"summary: Unit 42", [](std::string_view t) { return summary_of("https://unit42.paloaltonetworks.com/a", t); }},
      {"summary: FortiGuard", [](std::string_view t) { return summary_of("https://www.fortinet.com/a", t); }},
      {"summary: Check Point", [](std::string_view t) { return summary_of("https://research.checkpoint.com/a", t); }},
      {"summary: SOC Prime", [](std::string_view t) { return summary_of("https://socprime.com/a", t); }},
      {"summary: CISA", [](std::string_view t) { return summary_of("https://www.cisa.gov/a", t); }},
      {"summary: Cloudflare", [](std::string_view t) { return summary_of("https://blog.cloudflare.com/a", t); }},
      {"summary: FreeBuf", [](std::string_view t) { return summary_of("https://www.freebuf.com/a", t); }},
      {"summary: WeLiveSecurity", [](std::string_view t) { return summary_of("https://www.welivesecurity.com/a", t); }},
  };
  return all;
}

struct Shape {
  std::string_view piece;
  std::string_view head = {};
  std::string_view tail = {};
  // When generate is set, it builds the whole text, and piece, head and tail are not used.
  std::string (*generate)(std::size_t bytes) = nullptr; // a text made whole instead of the piece
  std::string_view generated = {};                      // the name of that text
};

// The texts made whole, by name.
constexpr std::pair<std::string_view, bench::TextShape> k_texts[] = {
    {"indicator appendix", bench::ioc_appendix}, {"varied prose", bench::varied_prose},
    {"indicator list", bench::indicator_list},   {"one paragraph", bench::one_paragraph},
    {"CVEs and names", bench::cves_and_names},   {"host command lines", bench::behaviour_lines},
    {"ATT&CK phrases", bench::attack_phrases},   {"repeated indicators", bench::repeated_indicators},
    {"non-Latin prose", bench::non_latin_prose}, {"behaviour prose", bench::behaviour_prose},
    {"encoded payloads", bench::encoded_blobs},
};

// The piece is repeated to fill what the head and tail leave. With 65,536 bytes and a head plus
// tail of 10, the repeat is asked for 65,526 bytes. The min keeps the subtraction from going below
// zero when the head and tail alone are longer than the size.
std::string make_text(const Shape& shape, std::size_t bytes) {
  if (shape.generate != nullptr) {
    return shape.generate(bytes);
  }
  std::string text(shape.head);
  text += bench::repeated(shape.piece, bytes - std::min(bytes, shape.head.size() + shape.tail.size()));
  text += shape.tail;
  return text;
}

// The name must equal a name in functions() exactly; main skips a case whose name matches none of
// them.
struct Case {
  std::string_view function; // a name of functions()
  Shape shape;
};

// The worst case of each pattern family found so far, by the function that runs it.
const std::vector<Case>& cases() {
  // Each shape is written as piece, head and tail in order; for example, {"a.", "", "1"} repeats
  // "a." with no head and ends with "1".
  static const std::vector<Case> all = {
      {"rules: IOCs of a rule", {"a.", "", "1"}},
      {"rules: IOCs of a rule", {"a.a", "", "@"}},
      {"rules: IOCs of a rule", {"a@a."}},
      {"rules: IOCs of a rule", {"1."}},
      {"rules: IOCs of a rule", {"meta: a = \"x\" "}},
      {"rules: IOCs of a rule", {"- x\n", "detection:\nreferences:\n"}},
      {"rules: IOCs of a rule", {"(reference:"}},
      {"rules: YARA blocks", {"rule a\n"}},
      {"rules: YARA blocks", {"private\n"}},
      {"rules: YARA blocks", {"rule a { condition: a }\n"}},
      {"rules: YARA blocks", {"rule a { condition: any of (a*) }\n"}},
      {"rules: Sigma blocks", {"```yaml\n"}},
      {"rules: Sigma blocks", {" ", "```yaml", "x"}},
      {"rules: Sigma blocks", {"title: x\n"}},
      {"rules: Sigma blocks", {"detection: some words of a paragraph\n\n"}},
      {"rules: Sigma blocks", {"  detection: indented\n", "key:\n"}},
      {"rules: Snort rules", {"alert tcp any any -> any any (msg:\"x\"; sid:1;\n"}},
      {"rules: Snort rules", {"alert tcp any any -> any any (\n", "", ")"}},
      {"rules: rule names", {"msg "}},
      {"page: article body", {"<p>a</p>\n"}},
      {"page: text blocks", {"<script>"}},
      {"page: text blocks", {"<"}},
      {"page: regex article", {"<p>"}},
      {"page: regex article", {"<script>"}},
      {"page: regex article", {"<!--"}},
      {"page: regex article", {"<h2>"}},
      {"page: regex article", {"<h1>"}},
      {"page: regex article", {"<"}},
      {"page: metadata", {"<meta property=\"og:title\" "}},
      {"page: metadata", {"<title>"}},
      {"iocs: article IOCs", {"a."}},
      {"iocs: article IOCs", {"http://"}},
      {"iocs: article IOCs", {"- http://a.bc/d "}},
      {"iocs: article IOCs", {"[dot](dot){.}[:]"}},
      {"iocs: IOC file lines", {"a.", "", "1"}},
      {"iocs: STIX pattern", {"ipv4-addr:value='"}},
      {"observables: host observables", {"C:\\a"}},
      {"observables: host observables", {"cmd /c "}},
      {"observables: behaviours", {"a."}},
      {"observables: behaviours", {"\"a"}},
      {"observables: behaviours", {.piece = {}, .generate = bench::behaviour_lines, .generated = "host command lines"}},
      {"tags: malware families", {"a."}},
      {"tags: backfill", {"a-"}},
      {"tags: actors", {"Lazarus"}},
      {"attack flow: stages", {"phishing "}},
      {"summary: any site", {"a. "}},
      {"summary: FortiGuard", {"2024 "}},
  };
  return all;
}

// Pieces crossed with every function by --shapes.
// clang-format off
constexpr std::string_view k_pieces[] = {
    "a.", "a-", "a@", "a.a@", "1.", "a ", "A.", ".a", "a:", "(", "\"", "'", "\\", "<", "<p>", "<p", "<script>",
    "<script", "<!--", "<h1>", "<h2>", "<h3>", "<meta ", "<link", "<title>", "<a ", "<style>", "<noscript>",
    "<meta property=\"og:title\" ", "<meta name=\"author\" ", "C:\\a", "a\\", "HKCU\\a ", "cmd /c ",
    "powershell ", "Win32_a ", "http://", "https://a", "```yaml\n", "```yaml ", " ", "\n", " \n", "\n\n\n",
    "title:\n", "title: x\n", "detection: x\n\n", "  detection: x\n", "rule a\n", "private\n",
    "alert tcp a b (x;\n", "alert tcp a b (\n", "2024 ", "by ", "Executive ", "\"datePublished\": \"",
    "CVE-2024-", "ipv4-addr:value='", "file:hashes ", "a.Loader ", "report ", "Tags: ", "- ", "1. ", "a, ",
    "\u00A9 ", "window.", "function(", "{", "}", "a\t", "\u2014 ",
};
// clang-format on

struct Options {
  std::string filter;
  // The sizes are in bytes: 64 KB, 256 KB and 1 MB.
  std::vector<std::size_t> sizes = {64 << 10, 256 << 10, 1 << 20};
  bool shapes = false;
};

// The text is built before this call as its argument, so only the analysis is timed. Storing the
// result in a volatile keeps the count from being discarded.
double seconds_for(const Analysis& run, const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  volatile std::size_t kept = run(text);
  (void)kept;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Newlines and tabs are shown as \n and \t so that each label stays on one row; for example, "-
// x\n" prints as "- x\\n".
std::string shown(std::string_view piece) {
  std::string out;
  for (const char c : piece) {
    out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  return out;
}

void run_case(const Options& options, const Function& function, const Shape& shape) {
  // The label is built before filtering, so --filter can match any part of it, including the head
  // and tail.
  std::string label = fmt::format(
      "{} | {}", function.name, shape.generate != nullptr ? fmt::format("({})", shape.generated) : shown(shape.piece));
  if (!shape.head.empty() || !shape.tail.empty()) {
    label += fmt::format(" (head \"{}\", tail \"{}\")", shown(shape.head), shown(shape.tail));
  }
  if (!options.filter.empty() && label.find(options.filter) == std::string::npos) {
    return;
  }
  std::vector<double> times;
  for (const std::size_t size : options.sizes) {
    // The sizes grow only while the previous run took 20 s or less. If 64 KB takes 25 s, then 256
    // KB and 1 MB print as "skipped".
    if (!times.empty() && times.back() > 20.0) {
      break;
    }
    times.push_back(seconds_for(function.run, make_text(shape, size)));
  }
  // The label is padded to 70 columns to line up with the header printed by main.
  std::string row = fmt::format("{:<70}", label);
  for (std::size_t i = 0; i < options.sizes.size(); ++i) {
    row += i < times.size() ? fmt::format(" {:>9.4f}", times[i]) : fmt::format(" {:>9}", "skipped");
  }
  // The growth is printed only when every size ran and the first time is above zero; for example,
  // 0.01 s to 0.16 s prints x16.0.
  if (times.size() == options.sizes.size() && times.front() > 0) {
    row += fmt::format("  x{:.1f}", times.back() / times.front());
  }
  // Flushing after each row shows results as each case finishes, even when the output is piped.
  std::puts(row.c_str());
  std::fflush(stdout);
}

// Unknown arguments, and a --filter or --sizes given with no value after it, are ignored.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--filter" && i + 1 < argc) {
      options.filter = argv[++i];
    } else if (arg == "--sizes" && i + 1 < argc) {
      options.sizes.clear();
      std::string_view list = argv[++i];
      while (!list.empty()) {
        // When there is no comma, npos is clamped to the list's length. For example, "64,256"
        // yields 64 << 10 and then 256 << 10 bytes.
        const std::size_t comma = std::min(list.find(','), list.size());
        options.sizes.push_back(std::stoul(std::string(list.substr(0, comma))) << 10);
        // Clamping to the list's length lets the last number, which has no comma after it, empty
        // the list and end the loop.
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    } else if (arg == "--shapes") {
      options.shapes = true;
    }
  }
  return options;
}

} // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The column headings turn each size back into KB with >> 10, so they match the rows that
  // run_case prints.
  std::string header = fmt::format("{:<70}", "function | piece repeated");
  for (const std::size_t size : options.sizes) {
    header += fmt::format(" {:>7}KB", size >> 10);
  }
  std::puts((header + "  growth (seconds)").c_str());
  // In --shapes mode, every function is crossed with every piece and every generated text, and the
  // listed cases and the appendix pass are not run.
  if (options.shapes) {
    for (const Function& function : functions()) {
      for (const std::string_view piece : k_pieces) {
        // Each piece is repeated bare, with no head or tail.
        run_case(options, function, Shape{piece});
      }
      for (const auto& [name, text] : k_texts) {
        run_case(options, function, Shape{.piece = {}, .generate = text, .generated = name});
      }
    }
    return 0;
  }
  for (const Case& c : cases()) {
    // Each case finds its function by a linear search over the names.
    const auto function =
        std::find_if(functions().begin(), functions().end(), [&](const Function& f) { return f.name == c.function; });
    if (function != functions().end()) {
      run_case(options, *function, c.shape);
    }
  }
  // After the listed cases, every function also runs on the indicator appendix.
  for (const Function& function : functions()) {
    run_case(options, function, Shape{.piece = {}, .generate = bench::ioc_appendix, .generated = "indicator appendix"});
  }
  return 0;
}
