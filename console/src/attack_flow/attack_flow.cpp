#include "attack_flow/attack_flow.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "attack_flow/stages.hpp"
#include "text/regex.hpp"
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

struct KeywordPattern {
  std::string_view keyword;
  bool whole_word;
  text::Regex regex;
};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A keyword of letters, digits and blanks is a whole word; one with punctuation ("cmd.exe",
// "c&c") is found anywhere, also inside longer words.
std::optional<KeywordPattern> keyword_pattern(std::string_view keyword) {
  const bool whole_word =
      std::all_of(keyword.begin(), keyword.end(), [](char c) { return is_ascii_alnum(c) || c == ' '; });
  auto regex = text::Regex::compile(whole_word ? text::word_pattern(keyword) : "(?i)" + text::escape(keyword));
  if (!regex) {
    return std::nullopt;
  }
  return KeywordPattern{keyword, whole_word, std::move(*regex)};
}

// The keyword patterns of every stage, compiled on first use and shared by all threads.
const std::vector<std::vector<KeywordPattern>>& stage_patterns() {
  static const auto compiled = [] {
    std::vector<std::vector<KeywordPattern>> all;
    for (const AttackStage& stage : stages()) {
      auto& patterns = all.emplace_back();
      for (const std::string_view keyword : stage.keywords) {
        if (auto pattern = keyword_pattern(keyword)) {
          patterns.push_back(std::move(*pattern));
        }
      }
    }
    return all;
  }();
  return compiled;
}

// A quick first test that spares most keyword patterns a run over the whole text. The
// keywords are lower-case ASCII; case-insensitive matching equates ASCII letters with their
// other case and with two more letters, KELVIN SIGN ("k") and LONG S ("s"). So in the text
// folded that way, a keyword that matches occurs as written, and a whole-word keyword's first
// word is one of the text's runs of ASCII letters and digits (a word boundary sits between a
// word character and a non-word one, and every ASCII letter or digit is a word character).
class KeywordScreen {
public:
  explicit KeywordScreen(std::string_view text) {
    folded_.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= 'A' && c <= 'Z') {
        folded_ += static_cast<char>(c - 'A' + 'a');
      } else if (c == k_kelvin_sign[0] && text.substr(i, 3) == k_kelvin_sign) {
        folded_ += 'k';
        i += 2;
      } else if (c == k_long_s[0] && text.substr(i, 2) == k_long_s) {
        folded_ += 's';
        i += 1;
      } else {
        folded_ += c;
      }
    }
    for (std::size_t i = 0; i < folded_.size();) {
      if (!is_ascii_alnum(folded_[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < folded_.size() && is_ascii_alnum(folded_[i])) {
        ++i;
      }
      words_.emplace(folded_.data() + start, i - start);
    }
  }

  // False when `pattern` cannot match the text.
  bool may_match(const KeywordPattern& pattern) const {
    if (pattern.whole_word) {
      return words_.contains(pattern.keyword.substr(0, pattern.keyword.find(' ')));
    }
    return folded_.find(pattern.keyword) != std::string::npos;
  }

private:
  static constexpr std::string_view k_kelvin_sign = "\u212A";
  static constexpr std::string_view k_long_s = "\u017F";

  std::string folded_;
  std::unordered_set<std::string_view> words_;
};

// A stage's terms: the display forms of its keywords found in the text, each once, in
// keyword order.
std::vector<std::string> stage_terms(const std::vector<KeywordPattern>& patterns, std::string_view text,
                                     const KeywordScreen& screen) {
  std::vector<std::string> terms;
  std::vector<std::string> keys;
  for (const KeywordPattern& pattern : patterns) {
    if (!screen.may_match(pattern) || !pattern.regex.is_match(text)) {
      continue;
    }
    const std::string_view form = display_form(pattern.keyword);
    std::string key = text::to_lower(form);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
      terms.emplace_back(form);
    }
  }
  return terms;
}

struct Sentence {
  std::string text;   // cleaned: trimmed, line feeds as blanks
  std::string lower;  // `text` lower-cased, for the term test
};

// The sentences that may serve as evidence, each once, in text order. Every stage sees the
// same list, so it is made once per text.
std::vector<Sentence> evidence_sentences(std::string_view text) {
  std::vector<Sentence> sentences;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(".!?", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view piece = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.size() < k_min_sentence_bytes) {
      continue;
    }
    std::string cleaned(piece);
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    if (!seen.insert(cleaned).second) {
      continue;
    }
    std::string lower = text::to_lower(cleaned);
    sentences.push_back({std::move(cleaned), std::move(lower)});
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

// The two sentences holding the most of `terms`, earlier sentences first among equals.
std::vector<EvidenceSnippet> choose_evidence(const std::vector<std::string>& terms,
                                             const std::vector<Sentence>& sentences) {
  std::vector<std::string> lower_terms;
  lower_terms.reserve(terms.size());
  for (const std::string& term : terms) {
    lower_terms.push_back(text::to_lower(term));
  }
  struct Candidate {
    const Sentence* sentence;
    std::vector<std::string> terms;
  };
  std::vector<Candidate> candidates;
  for (const Sentence& sentence : sentences) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (sentence.lower.find(lower_terms[i]) != std::string::npos) {
        found.push_back(terms[i]);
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
    const std::vector<std::string_view> first(strong.begin(),
                                              strong.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(strong.size(), k_terms_in_title)));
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
  const auto& patterns = stage_patterns();
  const KeywordScreen screen(text);
  std::optional<std::vector<Sentence>> sentences;
  std::vector<FlowNode> nodes;
  for (std::size_t i = 0; i < all_stages.size(); ++i) {
    std::vector<std::string> terms = stage_terms(patterns[i], text, screen);
    if (terms.empty()) {
      continue;
    }
    if (!sentences) {
      sentences = evidence_sentences(text);
    }
    std::vector<EvidenceSnippet> evidence = choose_evidence(terms, *sentences);
    nodes.push_back(make_node(all_stages[i], std::move(terms), std::move(evidence)));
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
  TRY(db.execute(k_upsert_flow, item_id, flow.document, time::now_rfc3339()));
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
