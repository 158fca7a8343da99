// How well the shipped ATT&CK phrase map finds what analysts write. Three measures, each through
// the command's own text preparation (search_body with the (5, 5) window) and matching:
//   - ATT&CK's procedure examples of groups ("uses" relationships from an intrusion set to a
//     technique): does the map find the example's own technique? Recall and precision per
//     technique for the 150 techniques with the most examples, and the most frequent false hits;
//   - the same examples gathered into one pseudo-report per group, software or campaign, scored
//     per report on the techniques report corpora commonly annotate, in a development and a
//     check half;
//   - report passages written as analysts write, each with the techniques a reader would note,
//     scored per document (precision, recall, F1, and their means);
//   - security writing that describes no attacker behaviour (introductions, indicator tables,
//     advice), where a technique found is one a report gets for its boilerplate;
//   - everyday prose, where any technique found is a false hit;
//   - AnnoCTR, threat reports whose technique mentions analysts linked to ATT&CK ids: micro
//     precision, recall and F1 per split, by exact id and at the parent level (a sub-technique
//     counted as its parent on both sides), and the mean of the per-report F1. Its annotators
//     mostly link the parent, so the exact figures reward a map that names the parent wherever
//     a report describes the behaviour in general.
// Run by hand from the build folder:
//   build/bench/attack_map_quality [--attack enterprise-attack.json] [--map attack_map.yaml]
//                                  [--annoctr DIR] [--annoctr-only] [--top N] [--all-sources]
//                                  [--exact-labels] [--errors SPLIT] [--phrase-hits]
// --errors SPLIT lists the phrases whose hits that AnnoCTR split's annotation mostly lacks, with
// how they fare in the procedure examples, and the ids each report misses (annoctr_errors).
// --phrase-hits writes one line per phrase found in an AnnoCTR report of either split or in a
// procedure example, for judging phrases across reports outside this tool (phrase_hits).
// The bundle defaults to shared/data/attack/enterprise-attack.json beside the repository, the
// AnnoCTR folder (labels.tsv, train/, dev/) to shared/data/annoctr.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "MITRETech/attack_map.hpp"
#include "MITRETech/technique_map.hpp"

namespace fs = std::filesystem;
using cti::mitretech::TechniqueMatch;
using cti::mitretech::TechRule;

namespace {

struct Example {
  std::string technique;
  std::string text;
  std::string source; // ATT&CK id of the group, software or campaign described (G0007, S0154, C0015)
};

struct Document {
  std::string title;
  std::set<std::string> techniques;
  std::string text;
};

struct Options {
  std::string attack;
  std::string annoctr;
  std::string map = CTI_SOURCE_DIR "/config/attack_map.yaml";
  std::size_t top = 150;
  bool all_sources = false;
  bool exact_labels = false;
  bool annoctr_only = false;
  bool phrase_hits = false;
  std::string errors_split;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// `relative` under shared/data beside the repository (or beside its parent, for a worktree).
std::string shared_data(const fs::path& relative) {
  const fs::path source(CTI_SOURCE_DIR);
  for (const fs::path& base : {source.parent_path(), source.parent_path().parent_path()}) {
    const fs::path candidate = base / "shared" / "data" / relative;
    if (fs::exists(candidate)) {
      return candidate.string();
    }
  }
  return relative.filename().string();
}

// The prose of a procedure example: "[Name](url)" links read as their name, and the
// "(Citation: ...)" markers left out.
std::string procedure_prose(std::string_view text) {
  std::string prose;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("(Citation:")) {
      const std::size_t close = text.find(')', i);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (text[i] == '[') {
      const std::size_t close = text.find("](", i);
      const std::size_t end = close == std::string_view::npos ? close : text.find(')', close);
      if (end != std::string_view::npos && text.substr(i, close - i).find('[', 1) == std::string_view::npos) {
        prose += text.substr(i + 1, close - i - 1);
        i = end + 1;
        continue;
      }
    }
    prose += text[i++];
  }
  return prose;
}

std::string external_id(const nlohmann::json& object) {
  for (const auto& reference : object.value("external_references", nlohmann::json::array())) {
    if (reference.value("source_name", "") == "mitre-attack") {
      return reference.value("external_id", "");
    }
  }
  return {};
}

bool current(const nlohmann::json& object) {
  return !object.value("revoked", false) && !object.value("x_mitre_deprecated", false);
}

// The procedure examples of the bundle: those of groups, software and campaigns.
std::vector<Example> procedure_examples(const std::string& path) {
  const nlohmann::json bundle = nlohmann::json::parse(read_file(path));
  std::map<std::string, std::string> technique_of;
  std::map<std::string, std::string> current_sources; // STIX id -> ATT&CK id
  for (const auto& object : bundle.at("objects")) {
    const std::string type = object.value("type", "");
    if (type == "attack-pattern" && current(object)) {
      technique_of[object.at("id")] = external_id(object);
    } else if ((type == "intrusion-set" || type == "malware" || type == "tool" || type == "campaign") &&
               current(object)) {
      current_sources[object.at("id")] = external_id(object);
    }
  }
  std::vector<Example> examples;
  for (const auto& object : bundle.at("objects")) {
    if (object.value("type", "") != "relationship" || object.value("relationship_type", "") != "uses" ||
        !current(object)) {
      continue;
    }
    const auto technique = technique_of.find(object.value("target_ref", ""));
    if (technique != technique_of.end() && current_sources.contains(object.value("source_ref", ""))) {
      examples.push_back({technique->second, procedure_prose(object.value("description", "")),
                          current_sources.at(object.value("source_ref", ""))});
    }
  }
  return examples;
}

// `text` as the command searches it, with the (5, 5) window.
std::string body_of(const std::string& text) { return cti::mitretech::search_body(text, {5, 5}).value_or(""); }

// The phrases of `rule` found in `body`, each with where it is first found.
std::vector<std::pair<std::string, std::size_t>> phrases_found(const TechRule& rule, const std::string& body) {
  std::vector<std::pair<std::string, std::size_t>> found;
  for (const std::string& phrase : rule.phrases) {
    if (const std::size_t at = body.find(cti::mitretech::phrase_key(phrase)); at != std::string::npos) {
      found.emplace_back(phrase, at);
    }
  }
  return found;
}

std::set<std::string> techniques_in(const std::vector<TechRule>& rules, const std::string& text) {
  std::set<std::string> found;
  for (const auto& match : cti::mitretech::match_techniques(rules, body_of(text))) {
    found.insert(match.first);
  }
  return found;
}

std::string parent_of(const std::string& id) { return id.substr(0, id.find('.')); }

// Documents of a file: each starts at a line "=== <title> | <technique ids>"; lines starting with
// "#" before the first document are comments.
std::vector<Document> read_documents(const std::string& path) {
  std::ifstream in(path);
  std::vector<Document> documents;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("=== ")) {
      const std::size_t bar = line.find('|');
      Document document{line.substr(4, bar - 4), {}, {}};
      std::istringstream ids(bar == std::string::npos ? "" : line.substr(bar + 1));
      for (std::string id; ids >> id;) {
        document.techniques.insert(id);
      }
      documents.push_back(std::move(document));
    } else if (!documents.empty()) {
      documents.back().text += line + "\n";
    }
  }
  return documents;
}

// Paragraphs of a file, separated by blank lines; lines starting with "#" are comments.
std::vector<std::string> read_paragraphs(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> paragraphs{""};
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with('#')) {
      continue;
    }
    if (line.empty()) {
      if (!paragraphs.back().empty()) {
        paragraphs.emplace_back();
      }
      continue;
    }
    paragraphs.back() += line + " ";
  }
  if (paragraphs.back().empty()) {
    paragraphs.pop_back();
  }
  return paragraphs;
}

double ratio(std::size_t part, std::size_t whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

void score_procedures(const std::vector<TechRule>& rules, const std::vector<Example>& examples, std::size_t top) {
  struct Tally {
    std::size_t examples = 0;
    std::size_t found = 0;
    std::size_t hits = 0; // examples of any technique in which this one is found
  };
  std::map<std::string, Tally> tally;
  std::map<std::pair<std::string, std::string>, std::size_t> false_hits; // (found, example's own)
  std::size_t found = 0;
  std::size_t family_found = 0;
  std::size_t hits = 0;
  for (const Example& example : examples) {
    const std::set<std::string> techniques = techniques_in(rules, example.text);
    ++tally[example.technique].examples;
    found += techniques.contains(example.technique);
    tally[example.technique].found += techniques.contains(example.technique);
    family_found += std::any_of(techniques.begin(), techniques.end(),
                                [&](const std::string& id) { return parent_of(id) == parent_of(example.technique); });
    for (const std::string& id : techniques) {
      ++hits;
      ++tally[id].hits;
      if (id != example.technique) {
        ++false_hits[{id, example.technique}];
      }
    }
  }
  std::set<std::string> mapped;
  for (const TechRule& rule : rules) {
    mapped.insert(rule.technique_id);
  }
  const auto with_examples =
      std::count_if(tally.begin(), tally.end(), [](const auto& t) { return t.second.examples > 0; });
  std::printf("Procedure examples: %zu of %td techniques; the map names %zu techniques\n", examples.size(),
              with_examples, mapped.size());
  std::printf("  recall %.3f (same family %.3f), technique hits %zu, of which the example's own %.3f\n\n",
              ratio(found, examples.size()), ratio(family_found, examples.size()), hits, ratio(found, hits));

  std::vector<std::pair<std::string, Tally>> ranked(tally.begin(), tally.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second.examples > b.second.examples; });
  ranked.resize(std::min(top, ranked.size()));
  std::size_t top_examples = 0;
  std::size_t top_found = 0;
  std::printf("%-10s %8s %6s %7s %6s %9s  %s\n", "technique", "examples", "found", "recall", "hits", "precision",
              "in map");
  for (const auto& [id, t] : ranked) {
    top_examples += t.examples;
    top_found += t.found;
    std::printf("%-10s %8zu %6zu %7.3f %6zu %9s  %s\n", id.c_str(), t.examples, t.found, ratio(t.found, t.examples),
                t.hits, t.hits == 0 ? "-" : std::to_string(ratio(t.found, t.hits)).substr(0, 5).c_str(),
                mapped.contains(id) ? "yes" : "no");
  }
  std::printf("The %zu most-used techniques: %zu examples, recall %.3f\n\n", ranked.size(), top_examples,
              ratio(top_found, top_examples));

  std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> worst;
  worst.reserve(false_hits.size());
  for (const auto& [pair, count] : false_hits) {
    worst.emplace_back(count, pair);
  }
  std::sort(worst.rbegin(), worst.rend());
  worst.resize(std::min<std::size_t>(25, worst.size()));
  std::printf("Most frequent false hits (found, in examples of):\n");
  for (const auto& [count, pair] : worst) {
    std::printf("  %4zu  %-10s in %s\n", count, pair.first.c_str(), pair.second.c_str());
  }
  std::printf("\n");
}

// Techniques that threat-report corpora annotated sentence by sentence commonly carry. The
// pseudo-reports are scored on these alone, as such a corpus is scored on the techniques it annotates.
constexpr std::array<std::string_view, 50> kReportLabels = {
    "T1003.001", "T1005",     "T1012",     "T1016",     "T1021.001", "T1027",     "T1027.009", "T1033",     "T1036.005",
    "T1041",     "T1047",     "T1053.005", "T1055",     "T1056.001", "T1057",     "T1059.003", "T1068",     "T1070.004",
    "T1071.001", "T1074.001", "T1078",     "T1082",     "T1083",     "T1090",     "T1095",     "T1105",     "T1106",
    "T1110",     "T1112",     "T1113",     "T1140",     "T1190",     "T1204.002", "T1210",     "T1218.011", "T1219",
    "T1484.001", "T1518.001", "T1543.003", "T1547.001", "T1548.002", "T1552.001", "T1557.001", "T1562.001", "T1564.001",
    "T1566.001", "T1569.002", "T1570",     "T1573.001", "T1574.001"};

struct Prf {
  double precision = 0;
  double recall = 0;
  double f1 = 0;
};

// Precision, recall and F1 of one document; nothing found counts as precision 0.
Prf document_score(std::size_t correct, std::size_t found, std::size_t expected) {
  Prf score{ratio(correct, found), ratio(correct, expected), 0};
  if (score.precision + score.recall > 0) {
    score.f1 = 2 * score.precision * score.recall / (score.precision + score.recall);
  }
  return score;
}

// Every group, software and campaign as one report made of its procedure examples, with the
// techniques of those examples as its annotation, scored per report on kReportLabels. Reports with
// fewer than three of those techniques are left out. A sub-technique outside the set whose parent
// is in it counts as the parent, as an annotator with that set would note it (packing as
// obfuscation, T1027), unless `rolled_up` is false. The reports are split by a fixed rule, the
// parity of the number in their ATT&CK id: tune on the even ("development") half and read the odd
// ("check") half to see whether a change generalises. The text is searched whole: the first and
// last five sentences that the command skips are a real report's introduction and close, which
// these reports do not have.
void score_pseudo_reports(const std::vector<TechRule>& rules, const std::vector<Example>& examples, bool rolled_up) {
  const std::set<std::string> labels(kReportLabels.begin(), kReportLabels.end());
  struct Report {
    std::string text;
    std::set<std::string> techniques;
  };
  std::map<std::string, Report> reports;
  for (const Example& example : examples) {
    Report& report = reports[example.source];
    report.text += example.text + "\n";
    if (labels.contains(example.technique)) {
      report.techniques.insert(example.technique);
    } else if (rolled_up && labels.contains(parent_of(example.technique))) {
      report.techniques.insert(parent_of(example.technique));
    }
  }
  struct Half {
    const char* name;
    std::size_t reports = 0;
    Prf sum;
    std::size_t correct = 0;
    std::size_t found = 0;
    std::size_t expected = 0;
  };
  std::array<Half, 3> halves{Half{"development", 0, {}, 0, 0, 0}, Half{"check", 0, {}, 0, 0, 0},
                             Half{"all", 0, {}, 0, 0, 0}};
  struct Tally {
    std::size_t expected = 0;
    std::size_t found = 0;
    std::size_t wrong = 0;
  };
  std::map<std::string, Tally> tally; // development half only
  for (const auto& [source, report] : reports) {
    if (report.techniques.size() < 3) {
      continue;
    }
    const bool development = std::stoul(source.substr(1)) % 2 == 0;
    std::set<std::string> found;
    for (const TechniqueMatch& match :
         cti::mitretech::match_techniques(rules, cti::mitretech::search_body(report.text, {0, 0}).value_or(""))) {
      if (labels.contains(match.first)) {
        found.insert(match.first);
      }
    }
    std::size_t correct = 0;
    for (const std::string& id : found) {
      const bool right = report.techniques.contains(id);
      correct += right;
      if (development && !right) {
        ++tally[id].wrong;
      }
    }
    if (development) {
      for (const std::string& id : report.techniques) {
        ++tally[id].expected;
        tally[id].found += found.contains(id);
      }
    }
    const Prf score = document_score(correct, found.size(), report.techniques.size());
    for (Half* half : {&halves[development ? 0 : 1], &halves[2]}) {
      ++half->reports;
      half->sum.precision += score.precision;
      half->sum.recall += score.recall;
      half->sum.f1 += score.f1;
      half->correct += correct;
      half->found += found.size();
      half->expected += report.techniques.size();
    }
  }
  std::printf("Pseudo-reports: each group, software and campaign as one report of its procedure examples,\n"
              "scored on %zu techniques commonly annotated in reports (reports with 3 or more of them)\n",
              labels.size());
  std::printf("  %-12s %7s %7s %7s %7s %8s %8s\n", "half", "reports", "mean P", "mean R", "mean F1", "micro P",
              "micro R");
  for (const Half& half : halves) {
    const double n = half.reports == 0 ? 1.0 : double(half.reports);
    std::printf("  %-12s %7zu %7.3f %7.3f %7.3f %8.3f %8.3f\n", half.name, half.reports, half.sum.precision / n,
                half.sum.recall / n, half.sum.f1 / n, ratio(half.correct, half.found),
                ratio(half.correct, half.expected));
  }
  std::printf("\n  per technique, development half: reports annotated, found, recall, found wrongly, precision\n");
  for (const std::string& id : labels) {
    const Tally& t = tally[id];
    std::printf("  %-10s %5zu %5zu %6.3f %5zu %6.3f\n", id.c_str(), t.expected, t.found, ratio(t.found, t.expected),
                t.wrong, ratio(t.found, t.found + t.wrong));
  }
  std::printf("\n");
}

void score_documents(const std::vector<TechRule>& rules, const std::vector<Document>& documents) {
  double precision_sum = 0;
  double recall_sum = 0;
  double f1_sum = 0;
  std::printf("Analyst passages: %zu documents\n", documents.size());
  for (const Document& document : documents) {
    const std::set<std::string> found = techniques_in(rules, document.text);
    std::vector<std::string> correct;
    std::vector<std::string> wrong;
    std::vector<std::string> missed;
    for (const std::string& id : found) {
      (document.techniques.contains(id) ? correct : wrong).push_back(id);
    }
    std::set_difference(document.techniques.begin(), document.techniques.end(), found.begin(), found.end(),
                        std::back_inserter(missed));
    const double precision =
        found.empty() ? (document.techniques.empty() ? 1.0 : 0.0) : ratio(correct.size(), found.size());
    const double recall = document.techniques.empty() ? 1.0 : ratio(correct.size(), document.techniques.size());
    const double f1 = precision + recall == 0 ? 0.0 : 2 * precision * recall / (precision + recall);
    precision_sum += precision;
    recall_sum += recall;
    f1_sum += f1;
    std::string line;
    for (const std::string& id : wrong) {
      line += " +" + id;
    }
    for (const std::string& id : missed) {
      line += " -" + id;
    }
    std::printf("  P %.2f R %.2f F1 %.2f  %-40s%s\n", precision, recall, f1, document.title.substr(0, 40).c_str(),
                line.c_str());
  }
  const double n = documents.empty() ? 1.0 : double(documents.size());
  std::printf("  mean precision %.3f, recall %.3f, F1 %.3f (+ found wrongly, - missed)\n\n", precision_sum / n,
              recall_sum / n, f1_sum / n);
}

// Paragraphs in which any technique found is a false hit; `what` names them in the output.
void score_without_techniques(const std::vector<TechRule>& rules, const std::vector<std::string>& paragraphs,
                              const char* what) {
  std::size_t with_technique = 0;
  for (const std::string& paragraph : paragraphs) {
    const std::set<std::string> found = techniques_in(rules, paragraph);
    if (!found.empty()) {
      ++with_technique;
      std::string ids;
      for (const std::string& id : found) {
        ids += " " + id;
      }
      std::printf("  false hit%s in: %.70s...\n", ids.c_str(), paragraph.c_str());
    }
  }
  std::printf("%s: %zu paragraphs, %zu with a technique\n", what, paragraphs.size(), with_technique);
}

struct Tally3 {
  std::size_t correct = 0;
  std::size_t found = 0;
  std::size_t expected = 0;
};

Prf micro(const Tally3& t) { return document_score(t.correct, t.found, t.expected); }

std::set<std::string> parents_of(const std::set<std::string>& ids) {
  std::set<std::string> parents;
  for (const std::string& id : ids) {
    parents.insert(parent_of(id));
  }
  return parents;
}

// One AnnoCTR report: its name, split and the ids linked in it.
struct AnnotatedReport {
  std::string split;
  std::string name;
  std::set<std::string> techniques;
};

// labels.tsv: a header line, then "split <tab> report <tab> space-separated ids".
std::vector<AnnotatedReport> annoctr_reports(const fs::path& folder) {
  std::ifstream in(folder / "labels.tsv");
  std::vector<AnnotatedReport> reports;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AnnotatedReport report;
    std::string ids;
    if (!std::getline(fields, report.split, '\t') || !std::getline(fields, report.name, '\t')) {
      continue;
    }
    std::getline(fields, ids);
    std::istringstream words(ids);
    for (std::string id; words >> id;) {
      report.techniques.insert(id);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

// Micro figures by exact id and at the parent level per split, the mean per-report P, R and F1 (a report
// without ids scores 1 when nothing is found), and the ids most often missed and found wrongly.
void score_annoctr(const std::vector<TechRule>& rules, const fs::path& folder) {
  const std::vector<AnnotatedReport> reports = annoctr_reports(folder);
  if (reports.empty()) {
    std::printf("AnnoCTR: no labels.tsv in %s\n\n", folder.string().c_str());
    return;
  }
  std::printf("AnnoCTR (%s): reports scored with the command's text preparation, window (5, 5)\n",
              folder.string().c_str());
  std::printf("  %-6s %7s %-6s %7s %7s %7s %8s %8s %8s\n", "split", "reports", "level", "micro P", "micro R",
              "micro F1", "mean P", "mean R", "mean F1");
  for (const char* split : {"train", "dev"}) {
    std::array<Tally3, 2> micro_tally{};
    std::array<Prf, 2> mean{};
    std::size_t count = 0;
    std::map<std::string, std::size_t> missed;
    std::map<std::string, std::size_t> wrong;
    for (const AnnotatedReport& report : reports) {
      if (report.split != split) {
        continue;
      }
      ++count;
      const std::set<std::string> found =
          techniques_in(rules, read_file((folder / split / (report.name + ".txt")).string()));
      for (std::size_t level = 0; level < 2; ++level) {
        const std::set<std::string> expected = level == 0 ? report.techniques : parents_of(report.techniques);
        const std::set<std::string> got = level == 0 ? found : parents_of(found);
        std::size_t correct = 0;
        for (const std::string& id : got) {
          if (expected.contains(id)) {
            ++correct;
          } else if (level == 0) {
            ++wrong[id];
          }
        }
        if (level == 0) {
          for (const std::string& id : expected) {
            missed[id] += !got.contains(id);
          }
        }
        micro_tally[level].correct += correct;
        micro_tally[level].found += got.size();
        micro_tally[level].expected += expected.size();
        Prf one = document_score(correct, got.size(), expected.size());
        if (expected.empty()) {
          one = got.empty() ? Prf{1, 1, 1} : Prf{0, 1, 0};
        }
        mean[level].precision += one.precision;
        mean[level].recall += one.recall;
        mean[level].f1 += one.f1;
      }
    }
    for (std::size_t level = 0; level < 2; ++level) {
      const Prf m = micro(micro_tally[level]);
      const double n = count == 0 ? 1.0 : double(count);
      std::printf("  %-6s %7zu %-6s %7.3f %7.3f %8.3f %8.3f %8.3f %8.3f\n", split, count,
                  level == 0 ? "exact" : "parent", m.precision, m.recall, m.f1, mean[level].precision / n,
                  mean[level].recall / n, mean[level].f1 / n);
    }
    for (const auto& [what, tally] : {std::pair{"missed", &missed}, std::pair{"found wrongly", &wrong}}) {
      std::vector<std::pair<std::size_t, std::string>> ranked;
      for (const auto& [id, times] : *tally) {
        if (times > 0) {
          ranked.emplace_back(times, id);
        }
      }
      std::sort(ranked.rbegin(), ranked.rend());
      ranked.resize(std::min<std::size_t>(12, ranked.size()));
      std::string line;
      for (const auto& [times, id] : ranked) {
        line += " " + id + " (" + std::to_string(times) + ")";
      }
      std::printf("    %s most often %s:%s\n", split, what, line.c_str());
    }
  }
  std::printf("\n");
}

// For one AnnoCTR split, the phrases whose hits the annotation lacks at the parent level. Each
// report where a rule fires counts once, shared out among the rule's phrases found there: right
// when the report's ids hold the rule's parent, wrong otherwise. Beside each phrase, how often it
// occurs in ATT&CK's procedure examples and the share of those that describe its own technique or
// a sibling, which tells a phrase that reports leave unannotated from one that is too broad. Then
// the ids each report misses, "~" marking those whose parent or a sibling was found.
void annoctr_errors(const std::vector<TechRule>& rules, const std::vector<Example>& examples, const fs::path& folder,
                    const std::string& split) {
  struct PhraseTally {
    double right = 0;
    double wrong = 0;
    std::string example;
  };
  std::map<std::pair<std::string, std::string>, PhraseTally> tally; // (id, phrase)
  std::vector<std::string> missed_lines;
  for (const AnnotatedReport& report : annoctr_reports(folder)) {
    if (report.split != split) {
      continue;
    }
    const std::string body = body_of(read_file((folder / split / (report.name + ".txt")).string()));
    const std::set<std::string> parents = parents_of(report.techniques);
    std::set<std::string> found;
    for (const TechRule& rule : rules) {
      const auto firing = phrases_found(rule, body);
      if (firing.empty()) {
        continue;
      }
      found.insert(rule.technique_id);
      const bool right = parents.contains(parent_of(rule.technique_id));
      for (const auto& [phrase, at] : firing) {
        PhraseTally& t = tally[{rule.technique_id, phrase}];
        (right ? t.right : t.wrong) += 1.0 / double(firing.size());
        if (!right && t.example.empty()) {
          const std::size_t from = at < 70 ? 0 : at - 70;
          t.example = report.name.substr(0, 24) + ": " + body.substr(from, 160);
        }
      }
    }
    std::string line;
    for (const std::string& id : report.techniques) {
      const bool family_found =
          std::any_of(found.begin(), found.end(), [&](const std::string& f) { return parent_of(f) == parent_of(id); });
      if (!found.contains(id)) {
        line += " " + id + (family_found ? "~" : "");
      }
    }
    if (!line.empty()) {
      missed_lines.push_back(report.name + ":" + line);
    }
  }
  std::vector<std::pair<std::pair<std::string, std::string>, PhraseTally>> ranked(tally.begin(), tally.end());
  std::erase_if(ranked, [](const auto& entry) { return entry.second.wrong <= entry.second.right; });
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second.wrong - a.second.right > b.second.wrong - b.second.right;
  });
  std::vector<std::string> example_bodies;
  example_bodies.reserve(examples.size());
  for (const Example& example : examples) {
    example_bodies.push_back(body_of(example.text));
  }
  std::printf("AnnoCTR %s, phrases more often wrong than right at the parent level:\n"
              "  right, wrong, procedure examples it occurs in, share of them its own family\n",
              split.c_str());
  for (const auto& [key, t] : ranked) {
    const std::string key_text = cti::mitretech::phrase_key(key.second);
    std::size_t occurs = 0;
    std::size_t own = 0;
    for (std::size_t i = 0; i < examples.size(); ++i) {
      if (example_bodies[i].find(key_text) != std::string::npos) {
        ++occurs;
        own += parent_of(examples[i].technique) == parent_of(key.first);
      }
    }
    std::printf("  %5.2f %5.2f %4zu %5.2f  %-10s '%s'\n        %s\n", t.right, t.wrong, occurs, ratio(own, occurs),
                key.first.c_str(), key.second.c_str(), t.example.c_str());
  }
  std::printf("\nAnnoCTR %s, ids missed (~: the parent or a sibling found)\n", split.c_str());
  for (const std::string& line : missed_lines) {
    std::printf("  %s\n", line.c_str());
  }
}

// The phrases of each rule found in `body`, written one a line, tab-separated: `split`, `report`,
// the rule's id, the phrase, the number of the rule's phrases found there, and whether `expected`
// holds the rule's id and its parent (1 or 0). A phrase that is the only one of its rule found in
// a text is the one that gave the text the id.
void print_phrase_hits(const std::vector<TechRule>& rules, const std::string& body, const std::string& split,
                       const std::string& report, const std::set<std::string>& expected) {
  const std::set<std::string> parents = parents_of(expected);
  for (const TechRule& rule : rules) {
    const auto firing = phrases_found(rule, body);
    for (const auto& [phrase, at] : firing) {
      std::printf("%s\t%s\t%s\t%s\t%zu\t%d\t%d\n", split.c_str(), report.c_str(), rule.technique_id.c_str(),
                  phrase.c_str(), firing.size(), int(expected.contains(rule.technique_id)),
                  int(parents.contains(parent_of(rule.technique_id))));
    }
  }
}

// The phrases found in every AnnoCTR report (split "train" or "dev", expected: the report's ids) and
// in every procedure example (split "procedures", report: the source's ATT&CK id and the example's
// number, expected: the example's own technique).
void phrase_hits(const std::vector<TechRule>& rules, const std::vector<Example>& examples, const fs::path& folder) {
  std::printf("split\treport\ttechnique\tphrase\tphrases_of_rule\texact\tparent\n");
  for (const AnnotatedReport& report : annoctr_reports(folder)) {
    const std::string text = read_file((folder / report.split / (report.name + ".txt")).string());
    print_phrase_hits(rules, body_of(text), report.split, report.name, report.techniques);
  }
  for (std::size_t i = 0; i < examples.size(); ++i) {
    print_phrase_hits(rules, body_of(examples[i].text), "procedures", examples[i].source + "#" + std::to_string(i),
                      {examples[i].technique});
  }
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  options.attack = shared_data(fs::path("attack") / "enterprise-attack.json");
  options.annoctr = shared_data("annoctr");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--attack" && i + 1 < argc) {
      options.attack = argv[++i];
    } else if (arg == "--map" && i + 1 < argc) {
      options.map = argv[++i];
    } else if (arg == "--annoctr" && i + 1 < argc) {
      options.annoctr = argv[++i];
    } else if (arg == "--errors" && i + 1 < argc) {
      options.errors_split = argv[++i];
    } else if (arg == "--phrase-hits") {
      options.phrase_hits = true;
    } else if (arg == "--annoctr-only") {
      options.annoctr_only = true;
    } else if (arg == "--top" && i + 1 < argc) {
      options.top = std::stoul(argv[++i]);
    } else if (arg == "--all-sources") {
      options.all_sources = true;
    } else if (arg == "--exact-labels") {
      options.exact_labels = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--attack FILE] [--map FILE] [--annoctr DIR] [--annoctr-only] [--top N] "
                   "[--all-sources] [--exact-labels] [--errors SPLIT] [--phrase-hits]\n",
                   argv[0]);
      return 2;
    }
  }
  const auto rules = cti::mitretech::load_attack_map(options.map);
  if (!rules) {
    std::fprintf(stderr, "%s\n", rules.error().message.c_str());
    return 1;
  }
  if (!options.phrase_hits) {
    score_annoctr(*rules, options.annoctr);
  }
  if (options.annoctr_only && options.errors_split.empty() && !options.phrase_hits) {
    return 0;
  }
  try {
    const std::vector<Example> examples = procedure_examples(options.attack);
    if (options.phrase_hits) {
      phrase_hits(*rules, examples, options.annoctr);
      return 0;
    }
    if (!options.errors_split.empty()) {
      annoctr_errors(*rules, examples, options.annoctr, options.errors_split);
      return 0;
    }
    std::vector<Example> shown;
    std::copy_if(examples.begin(), examples.end(), std::back_inserter(shown),
                 [&](const Example& example) { return options.all_sources || example.source.starts_with('G'); });
    score_procedures(*rules, shown, options.top);
    score_pseudo_reports(*rules, examples, !options.exact_labels);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reading %s: %s\n", options.attack.c_str(), error.what());
    return 1;
  }
  score_documents(*rules, read_documents(CTI_BENCH_DATA_DIR "/attack_map/analyst_reports.txt"));
  score_without_techniques(*rules, read_paragraphs(CTI_BENCH_DATA_DIR "/attack_map/security_prose.txt"),
                           "Security prose that describes no attacker behaviour");
  score_without_techniques(
      *rules, read_paragraphs(CTI_SOURCE_DIR "/console/src/MITRETech/tests/data/everyday_prose.txt"), "Everyday prose");
  return 0;
}
