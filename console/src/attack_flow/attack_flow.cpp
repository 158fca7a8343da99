#include "attack_flow/attack_flow.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "attack_flow/stages.hpp"
#include "text/literal_set.hpp"
#include "text/regex.hpp"
#include "text/term_matcher.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "util/time.hpp"

namespace cti::attack_flow {

namespace {

constexpr std::string_view k_upsert_flow = R"sql(INSERT INTO item_attack_flows(item_id, flow_json, generated_at, source)
         VALUES(?1, ?2, ?3, 'generated_text_v2')
         ON CONFLICT(item_id) DO UPDATE SET
            flow_json = excluded.flow_json,
            generated_at = excluded.generated_at,
            source = excluded.source)sql";

constexpr std::size_t k_min_sentence_bytes = 30;
constexpr std::size_t k_max_sentence_chars = 260;
constexpr std::size_t k_evidence_per_node = 2;
constexpr std::size_t k_terms_in_title = 3;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A keyword of one stage: its pattern, and the places of the keyword and of its display form
// in the vocabulary's lists.
struct KeywordPattern {
  std::string_view keyword;
  text::Regex regex;
  std::size_t literal; // in FlowVocabulary::keywords
  std::string_view form;
  std::uint32_t form_id; // in FlowVocabulary::forms
};

// Every stage's keywords, compiled once and shared by all threads. Two one-pass searches spare
// most keyword patterns a run over the whole text: `keywords` finds which keywords occur in the
// text at all, in any case (as the patterns' case-insensitive matching sees it), and `forms`
// which display forms, lower-cased, a lower-cased sentence holds.
struct FlowVocabulary {
  std::vector<std::vector<KeywordPattern>> stages;
  std::size_t keyword_count;
  text::LiteralSet keywords;
  text::TermMatcher forms;
};

// A keyword of letters, digits and blanks is a whole word; one with punctuation ("cmd.exe",
// "c&c") is found anywhere, also inside longer words.
std::optional<text::Regex> keyword_regex(std::string_view keyword) {
  const bool whole_word =
      std::all_of(keyword.begin(), keyword.end(), [](char c) { return is_ascii_alnum(c) || c == ' '; });
  auto regex = text::Regex::compile(whole_word ? text::word_pattern(keyword) : "(?i)" + text::escape(keyword));
  if (!regex) {
    return std::nullopt;
  }
  return std::move(*regex);
}

const FlowVocabulary& vocabulary() {
  static const FlowVocabulary compiled = [] {
    std::vector<std::vector<KeywordPattern>> stages_patterns;
    std::vector<std::string> keywords;
    std::vector<std::string> lower_forms;
    for (const AttackStage& stage : stages()) {
      auto& patterns = stages_patterns.emplace_back();
      for (const std::string_view keyword : stage.keywords) {
        auto regex = keyword_regex(keyword);
        if (!regex) {
          continue;
        }
        const std::string_view form = display_form(keyword);
        std::string lower = text::to_lower(form);
        auto known = std::find(lower_forms.begin(), lower_forms.end(), lower);
        if (known == lower_forms.end()) {
          known = lower_forms.insert(lower_forms.end(), std::move(lower));
        }
        patterns.push_back({keyword, std::move(*regex), keywords.size(), form,
                            static_cast<std::uint32_t>(known - lower_forms.begin())});
        keywords.emplace_back(keyword);
      }
    }
    text::LiteralSet literals(keywords);
    text::TermMatcher forms(std::vector<std::string_view>(lower_forms.begin(), lower_forms.end()));
    return FlowVocabulary{std::move(stages_patterns), keywords.size(), std::move(literals), std::move(forms)};
  }();
  return compiled;
}

// A stage's terms: the display forms of its keywords found in the text, each once, in keyword
// order, with their places among the vocabulary's forms.
struct StageTerms {
  std::vector<std::string> forms;
  std::vector<std::uint32_t> form_ids;
};

StageTerms stage_terms(const std::vector<KeywordPattern>& patterns, std::string_view text,
                       const std::vector<bool>& occurs) {
  StageTerms terms;
  for (const KeywordPattern& pattern : patterns) {
    if (!occurs[pattern.literal] || !pattern.regex.is_match(text)) {
      continue;
    }
    // Keywords of one display form ("c2", "c&c") give one term.
    if (std::find(terms.form_ids.begin(), terms.form_ids.end(), pattern.form_id) == terms.form_ids.end()) {
      terms.form_ids.push_back(pattern.form_id);
      terms.forms.emplace_back(pattern.form);
    }
  }
  return terms;
}

bool is_mark(char c) { return c == '.' || c == '!' || c == '?'; }

struct Sentence {
  std::string text;                 // cleaned: trimmed, line feeds as blanks
  std::vector<std::uint32_t> forms; // the display forms its lower-cased text holds
};

// The sentences that may serve as evidence, each once, in text order. Every stage sees the
// same list, so it is made once per text.
std::vector<Sentence> evidence_sentences(std::string_view text) {
  const FlowVocabulary& words = vocabulary();
  std::vector<Sentence> sentences;
  // Views into the sentences' own texts: the list never grows past one sentence per mark.
  sentences.reserve(static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_mark)) + 1);
  std::unordered_set<std::string_view> seen;
  std::vector<bool> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = static_cast<std::size_t>(
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_mark) - text.begin());
    const std::string_view piece = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.size() < k_min_sentence_bytes) {
      continue;
    }
    std::string cleaned(piece);
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    if (seen.contains(cleaned)) {
      continue;
    }
    Sentence& sentence = sentences.emplace_back();
    sentence.text = std::move(cleaned);
    seen.insert(sentence.text);
    words.forms.find(text::to_lower(sentence.text), found, sentence.forms);
  }
  return sentences;
}

// `sentence` cut to its first 260 characters, marked with "..." when cut.
std::string snippet_text(std::string_view sentence) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < k_max_sentence_chars && pos < sentence.size(); ++chars) {
    text::decode_at(sentence, pos);
  }
  if (pos >= sentence.size()) {
    return std::string(sentence);
  }
  return std::string(sentence.substr(0, pos)) + "...";
}

// The two sentences holding the most of `terms` (their lower-cased display forms, anywhere),
// earlier sentences first among equals.
std::vector<EvidenceSnippet> choose_evidence(const StageTerms& terms, const std::vector<Sentence>& sentences) {
  struct Candidate {
    const Sentence* sentence;
    std::vector<std::string> terms;
  };
  std::vector<Candidate> candidates;
  for (const Sentence& sentence : sentences) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < terms.forms.size(); ++i) {
      if (std::find(sentence.forms.begin(), sentence.forms.end(), terms.form_ids[i]) != sentence.forms.end()) {
        found.push_back(terms.forms[i]);
      }
    }
    if (!found.empty()) {
      candidates.push_back({&sentence, std::move(found)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.terms.size() > b.terms.size(); });
  std::vector<EvidenceSnippet> evidence;
  for (std::size_t i = 0; i < candidates.size() && i < k_evidence_per_node; ++i) {
    evidence.push_back({snippet_text(candidates[i].sentence->text), std::move(candidates[i].terms)});
  }
  return evidence;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += parts[i];
  }
  return joined;
}

FlowNode make_node(const AttackStage& stage, std::vector<std::string> terms, std::vector<EvidenceSnippet> evidence) {
  std::vector<std::string_view> strong;
  for (const std::string& term : terms) {
    if (!is_weak_term(term)) {
      strong.push_back(term);
    }
  }
  FlowNode node;
  node.label = stage.title;
  if (strong.empty()) {
    node.title = stage.title;
    node.detail = stage.title;
  } else {
    const std::vector<std::string_view> first(
        strong.begin(), strong.begin() + static_cast<std::ptrdiff_t>(std::min(strong.size(), k_terms_in_title)));
    node.title = join(first, " \u2192 ");
    node.detail = "Observed: " + join(strong, ", ");
  }
  node.kind = stage.key;
  node.confidence = stage.confidence;
  node.matched_terms = std::move(terms);
  node.evidence = std::move(evidence);
  return node;
}

} // namespace

std::vector<FlowNode> flow_nodes(std::string_view text) {
  const std::span<const AttackStage> all_stages = stages();
  const FlowVocabulary& words = vocabulary();
  std::vector<bool> occurs(words.keyword_count, false);
  for (const std::size_t keyword : words.keywords.occurring(text)) {
    occurs[keyword] = true;
  }
  std::optional<std::vector<Sentence>> sentences;
  std::vector<FlowNode> nodes;
  for (std::size_t i = 0; i < all_stages.size(); ++i) {
    StageTerms terms = stage_terms(words.stages[i], text, occurs);
    if (terms.forms.empty()) {
      continue;
    }
    if (!sentences) {
      sentences = evidence_sentences(text);
    }
    std::vector<EvidenceSnippet> evidence = choose_evidence(terms, *sentences);
    nodes.push_back(make_node(all_stages[i], std::move(terms.forms), std::move(evidence)));
  }
  dedup_flow_nodes(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].order = i + 1;
  }
  return nodes;
}

void dedup_flow_nodes(std::vector<FlowNode>& nodes) {
  std::vector<std::string> kinds;
  std::erase_if(nodes, [&](const FlowNode& node) {
    if (std::find(kinds.begin(), kinds.end(), node.kind) != kinds.end()) {
      return true;
    }
    kinds.push_back(node.kind);
    return false;
  });
}

Result<std::optional<StoredFlow>> stored_flow(std::string_view text) {
  const std::vector<FlowNode> nodes = flow_nodes(text);
  if (nodes.size() < 2) {
    return std::optional<StoredFlow>();
  }
  TRY_ASSIGN(std::string document, flow_document(nodes));
  return std::optional<StoredFlow>(StoredFlow{std::move(document), nodes.size()});
}

Result<void> store_attack_flow(db::Db& db, std::int64_t item_id, const StoredFlow& flow) {
  TRY_ASSIGN(auto upsert, db.prepare_cached(k_upsert_flow));
  TRY(upsert->bind_all(item_id, flow.document, time::now_rfc3339()));
  TRY(upsert->execute());
  return {};
}

Result<std::size_t> build_attack_flow(db::Db& db, std::int64_t item_id, std::string_view text) {
  TRY_ASSIGN(const auto flow, stored_flow(text));
  if (!flow) {
    return std::size_t{0};
  }
  TRY(store_attack_flow(db, item_id, *flow));
  return flow->nodes;
}

} // namespace cti::attack_flow
