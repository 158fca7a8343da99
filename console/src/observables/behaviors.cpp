#include "observables/behaviors.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_map>

#include "observables/term_matcher.hpp"
#include "observables/text_checks.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "util/text.hpp"

namespace cti::observables {

namespace {

using text::Regex;

constexpr std::size_t k_min_unit = 25;
constexpr std::size_t k_max_unit = 1800;
constexpr std::size_t k_artifact_matches = 30;
constexpr std::size_t k_min_artifact = 3;
constexpr std::size_t k_max_artifact = 220;
constexpr std::size_t k_min_command = 8;
constexpr std::size_t k_max_command = 600;
constexpr std::size_t k_evidence_chars = 900;
constexpr std::size_t k_min_shared_word = 4;
constexpr std::size_t k_near_shared_words = 7;
constexpr std::int32_t k_min_score = 45;
constexpr float k_min_confidence = 0.45F;
constexpr float k_max_confidence = 0.95F;

constexpr std::string_view k_artifact_edges = "\"'),.:;]}";

constexpr std::array<std::string_view, 10> k_artifact_stop_words = {
    "true",       "false",      "read more",   "microsoft",    "kaspersky",
    "click here", "learn more", "researchers", "task created", "running from task scheduler",
};

constexpr std::array<std::string_view, 13> k_command_prefixes = {
    "powershell ", "pwsh ",  "cmd ",     "wmic ",     "schtasks ", "reg ",  "sc ",
    "netsh ",      "wevutil ", "rundll32 ", "regsvr32 ", "curl ",     "bitsadmin ",
};

constexpr std::array<std::string_view, 7> k_command_markers = {
    " /", " -", "\\", "http://", "https://", ".dll", ".ps1",
};

bool is_mark(char ch) {
  return ch == '.' || ch == '!' || ch == '?';
}

// The text cut at every ".", "!" and "?", each piece trimmed, empty pieces dropped.
std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    if (pos == text.size() || is_mark(text[pos])) {
      const std::string_view piece = text::trim(text.substr(start, pos - start));
      if (!piece.empty()) {
        sentences.push_back(piece);
      }
      start = pos + 1;
    }
  }
  return sentences;
}

// The winner among the families of `table`, given which of their terms are present.
template <class Present>
std::optional<std::size_t> choose_family(const FamilyTable& table, Present&& present) {
  std::optional<std::size_t> best;
  std::size_t best_count = 0;
  std::size_t best_bytes = 0;
  for (std::size_t f = 0; f < table.size(); ++f) {
    const auto& terms = table[f].terms;
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto here = terms.begin() + static_cast<std::ptrdiff_t>(t);
      if (present(f, t) && std::find(terms.begin(), here, *here) == here) {
        ++count;
        bytes += here->size();
      }
    }
    if (count > 0 && (count > best_count || (count == best_count && bytes > best_bytes))) {
      best = f;
      best_count = count;
      best_bytes = bytes;
    }
  }
  return best;
}

// Every term the behaviour finder looks for, in one matcher, and where each table's terms sit.
class Vocabulary {
public:
  Vocabulary() : matcher_(collect()) {}

  const TermMatcher& matcher() const { return matcher_; }
  std::uint32_t id(std::size_t table, std::size_t family, std::size_t term) const {
    return family_ids_[table][family][term];
  }
  bool any_of(const std::vector<std::uint32_t>& ids, const std::vector<bool>& found) const {
    return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return found[id]; });
  }
  const std::vector<std::uint32_t>& specific() const { return specific_; }
  const std::vector<std::uint32_t>& generic() const { return generic_; }

  static const std::array<const FamilyTable*, 3>& tables() {
    static const std::array<const FamilyTable*, 3> all = {&verb_families(), &object_families(), &tactic_families()};
    return all;
  }

private:
  std::vector<std::string_view> collect() {
    for (const FamilyTable* table : tables()) {
      auto& table_ids = family_ids_.emplace_back();
      for (const Family& family : *table) {
        auto& ids = table_ids.emplace_back();
        for (const std::string_view term : family.terms) {
          ids.push_back(intern(term));
        }
      }
    }
    for (const std::string_view marker : specific_markers()) {
      specific_.push_back(intern(marker));
    }
    for (const std::string_view phrase : generic_phrases()) {
      generic_.push_back(intern(phrase));
    }
    return terms_;
  }

  std::uint32_t intern(std::string_view term) {
    const auto [it, added] = index_.try_emplace(term, static_cast<std::uint32_t>(terms_.size()));
    if (added) {
      terms_.push_back(term);
    }
    return it->second;
  }

  std::vector<std::string_view> terms_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::vector<std::vector<std::vector<std::uint32_t>>> family_ids_;
  std::vector<std::uint32_t> specific_;
  std::vector<std::uint32_t> generic_;
  TermMatcher matcher_;
};

const Vocabulary& vocabulary() {
  static const Vocabulary vocabulary;
  return vocabulary;
}

std::string bounded(std::string_view before, std::string_view body, std::string_view after) {
  return "(?i)" + std::string(before) + std::string(body) + std::string(after);
}

const std::vector<Regex>& artifact_patterns() {
  using text::k_no_word_after;
  using text::k_no_word_before;
  using text::k_word_boundary;
  static const std::vector<Regex> patterns = {
      Regex::fixed(bounded(
          k_no_word_before,
          R"(((?:HKCU|HKLM|HKCR|HKU|HKEY_CURRENT_USER|HKEY_LOCAL_MACHINE)\\[A-Za-z0-9_.$(){}\- \\]{3,220}))", "")),
      Regex::fixed(bounded(k_word_boundary, R"(([A-Za-z0-9_.\-]{2,120}\.(?:exe|dll|sys|ps1|bat|cmd|vbs|js|crx)))",
                           k_no_word_after)),
      Regex::fixed(bounded(k_no_word_before, R"((Win32_[A-Za-z0-9_]{2,120}))", k_no_word_after)),
      Regex::fixed(bounded(k_no_word_before, R"(([A-Z]:\\(?:[^\\/:*?"<>|\r\n]+\\)*[^\\/:*?"<>|\r\n]{1,180}))", "")),
      Regex::fixed(R"(["']([^"'\r\n]{3,120})["'])"),
  };
  return patterns;
}

// `text` without the artifact edge characters at either end.
std::string_view strip_edges(std::string_view text) {
  const std::size_t first = text.find_first_not_of(k_artifact_edges);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(k_artifact_edges) - first + 1);
}

// Appends `item` to `list` unless its lower-cased form is in `taken`.
void add_once(std::vector<std::string>& list, std::unordered_set<std::string>& taken, std::string_view item) {
  if (taken.insert(text::to_lower(item)).second) {
    list.emplace_back(item);
  }
}

std::vector<std::string> find_artifacts(std::string_view unit) {
  std::vector<std::string> artifacts;
  std::unordered_set<std::string> taken;
  for (const Regex& pattern : artifact_patterns()) {
    text::MatchCursor cursor(pattern, unit);
    for (std::size_t seen = 0; seen < k_artifact_matches; ++seen) {
      const text::Captures* match = cursor.next();
      if (match == nullptr) {
        break;
      }
      const std::string_view artifact = text::trim(strip_edges(text::trim(match->str(1))));
      if (artifact.size() < k_min_artifact || artifact.size() > k_max_artifact) {
        continue;
      }
      const std::string lowered = text::to_lower(artifact);
      if (std::find(k_artifact_stop_words.begin(), k_artifact_stop_words.end(), lowered) ==
              k_artifact_stop_words.end() &&
          taken.insert(lowered).second) {
        artifacts.emplace_back(artifact);
      }
    }
  }
  return artifacts;
}

std::vector<std::string> find_command_lines(std::string_view unit) {
  std::vector<std::string> commands;
  std::unordered_set<std::string> taken;
  auto offer = [&](std::string_view candidate) {
    candidate = text::trim(candidate);
    if (candidate.size() >= k_min_command && candidate.size() <= k_max_command && looks_like_command_line(candidate)) {
      add_once(commands, taken, candidate);
    }
  };
  for (const std::string_view line : text::lines(unit)) {
    offer(line);
  }
  for (const std::string_view sentence : split_sentences(unit)) {
    offer(sentence);
  }
  return commands;
}

// An observable with its value and evidence lower-cased once for all units.
struct LoweredObservable {
  const Observable* observable;
  std::string value;
  std::string evidence;
};

std::vector<std::string> find_related(const Unit& unit, const std::vector<LoweredObservable>& observables) {
  std::vector<std::string> related;
  std::unordered_set<std::string> taken;
  const std::string_view lowered = unit.lowered;
  for (const LoweredObservable& candidate : observables) {
    const bool by_value = lowered.find(candidate.value) != std::string_view::npos;
    const bool by_evidence =
        !candidate.evidence.empty() && (lowered.find(candidate.evidence) != std::string_view::npos ||
                                        std::string_view(candidate.evidence).find(lowered) != std::string_view::npos);
    if (by_value || by_evidence) {
      add_once(related, taken, candidate.observable->kind + "=" + candidate.observable->value);
    }
  }
  return related;
}

std::int32_t score_unit(const Unit& unit, bool has_tactic, std::size_t artifacts, std::size_t related,
                        const std::vector<bool>& found) {
  const Vocabulary& words = vocabulary();
  std::int32_t score = 40;
  if (has_tactic) {
    score += 12;
  }
  if (artifacts >= 1) {
    score += artifacts >= 2 ? 20 : 15;
  }
  if (related >= 1) {
    score += related >= 2 ? 12 : 8;
  }
  if (words.any_of(words.specific(), found)) {
    score += 12;
  }
  if (unit.text.size() >= 100) {
    score += unit.text.size() >= 250 ? 7 : 4;
  }
  if (words.any_of(words.generic(), found)) {
    score -= 25;
  }
  if (!has_tactic && artifacts == 0 && related == 0) {
    score -= 12;
  }
  return std::clamp(score, 0, 100);
}

// A behaviour on its way through the merge, with what the nearness test compares.
struct Candidate {
  Behavior behavior;
  std::string normalized;               // the evidence normalised and lower-cased
  std::vector<std::string_view> words;  // its distinct words of 4 bytes or more, sorted
};

Candidate make_candidate(Behavior behavior) {
  Candidate candidate{std::move(behavior), {}, {}};
  candidate.normalized = text::to_lower(normalize_unit_text(candidate.behavior.evidence));
  for (const std::string_view word : text::split_whitespace(candidate.normalized)) {
    if (word.size() >= k_min_shared_word) {
      candidate.words.push_back(word);
    }
  }
  std::sort(candidate.words.begin(), candidate.words.end());
  candidate.words.erase(std::unique(candidate.words.begin(), candidate.words.end()), candidate.words.end());
  return candidate;
}

bool near(const Candidate& a, const Candidate& b) {
  if (a.normalized.find(b.normalized) != std::string::npos || b.normalized.find(a.normalized) != std::string::npos) {
    return true;
  }
  std::size_t shared = 0;
  auto left = a.words.begin();
  auto right = b.words.begin();
  while (left != a.words.end() && right != b.words.end()) {
    if (*left < *right) {
      ++left;
    } else if (*right < *left) {
      ++right;
    } else {
      if (++shared > k_near_shared_words) {
        return true;
      }
      ++left;
      ++right;
    }
  }
  return false;
}

// Near-duplicates of one type keep the first place and the highest score.
std::vector<Behavior> merge(std::vector<Behavior> behaviors) {
  std::vector<Candidate> kept;
  std::unordered_map<std::string, std::vector<std::size_t>> kept_by_type;
  for (Behavior& behavior : behaviors) {
    Candidate candidate = make_candidate(std::move(behavior));
    auto& same_type = kept_by_type[candidate.behavior.behavior_type];
    const auto match = std::find_if(same_type.begin(), same_type.end(),
                                    [&](std::size_t index) { return near(kept[index], candidate); });
    if (match == same_type.end()) {
      same_type.push_back(kept.size());
      kept.push_back(std::move(candidate));
    } else if (candidate.behavior.score > kept[*match].behavior.score) {
      kept[*match] = std::move(candidate);
    }
  }
  std::vector<Behavior> out;
  out.reserve(kept.size());
  for (Candidate& candidate : kept) {
    out.push_back(std::move(candidate.behavior));
  }
  return out;
}

std::vector<Unit> collect_units(std::string_view text) {
  std::vector<Unit> units;
  std::unordered_set<std::string> seen;
  for (const std::string_view line : text::lines(text)) {
    add_candidate_unit(line, units, seen);
  }
  const std::vector<std::string_view> sentences = split_sentences(text);
  for (std::size_t k = 0; k < sentences.size(); ++k) {
    add_candidate_unit(sentences[k], units, seen);
    if (k + 1 < sentences.size()) {
      std::string pair(sentences[k]);
      pair += ". ";
      pair += sentences[k + 1];
      add_candidate_unit(pair, units, seen);
    }
  }
  return units;
}

std::optional<Behavior> behavior_of(const Unit& unit, const std::vector<LoweredObservable>& observables,
                                    std::vector<bool>& found) {
  if (is_boilerplate_lowered(unit.lowered)) {
    return std::nullopt;
  }
  const Vocabulary& words = vocabulary();
  words.matcher().find(unit.lowered, found);
  std::array<std::optional<std::string_view>, 3> families;
  for (std::size_t table = 0; table < families.size(); ++table) {
    const FamilyTable& families_of = *Vocabulary::tables()[table];
    const auto chosen = choose_family(families_of, [&](std::size_t f, std::size_t t) {
      return static_cast<bool>(found[words.id(table, f, t)]);
    });
    if (chosen) {
      families[table] = families_of[*chosen].name;
    }
  }
  const auto& [verb, object, tactic] = families;
  if (!verb || !object) {
    return std::nullopt;
  }

  std::vector<std::string> artifacts = find_artifacts(unit.text);
  std::vector<std::string> commands = find_command_lines(unit.text);
  std::vector<std::string> related = find_related(unit, observables);
  const std::int32_t score = score_unit(unit, tactic.has_value(), artifacts.size(), related.size(), found);
  if (score < k_min_score) {
    return std::nullopt;
  }

  Behavior behavior;
  behavior.behavior_type = std::string(*verb) + "_" + std::string(*object);
  std::vector<std::string> tags;
  if (tactic) {
    behavior.behavior_type += "_" + std::string(*tactic);
    tags.emplace_back(tactic_tag(*tactic));
  }
  if (const auto technique = technique_tag(*object, *verb)) {
    tags.emplace_back(*technique);
  }
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());

  const LogSource& source = log_source(*object);
  behavior.logsource_product = "windows";
  behavior.logsource_category = source.category;
  behavior.sigma_fields.assign(source.fields.begin(), source.fields.end());
  behavior.attack_tags = std::move(tags);
  behavior.source_observables = std::move(related);
  for (const std::string& artifact : artifacts) {
    std::string entry = "artifact=" + artifact;
    const bool listed = std::any_of(behavior.source_observables.begin(), behavior.source_observables.end(),
                                    [&](const std::string& e) { return text::iequals_ascii(e, entry); });
    if (!listed) {
      behavior.source_observables.push_back(std::move(entry));
    }
  }
  behavior.command_lines = std::move(commands);
  behavior.artifacts = std::move(artifacts);
  behavior.evidence = truncate_with_ellipsis(unit.text, k_evidence_chars);
  behavior.confidence = std::clamp(static_cast<float>(score) / 100.0F, k_min_confidence, k_max_confidence);
  behavior.score = score;
  return behavior;
}

} // namespace

std::string normalize_unit_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    char32_t c = text::decode_at(text, pos);
    if (c == U'\u201C' || c == U'\u201D') {
      c = U'"';
    } else if (c == U'\u2018' || c == U'\u2019') {
      c = U'\'';
    }
    if (c == U'\u00A0' || text::is_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void add_candidate_unit(std::string_view text, std::vector<Unit>& units, std::unordered_set<std::string>& seen) {
  std::string normalized = normalize_unit_text(text);
  if (normalized.size() < k_min_unit || normalized.size() > k_max_unit) {
    return;
  }
  std::string lowered = text::to_lower(normalized);
  if (!seen.insert(lowered).second) {
    return;
  }
  units.push_back({std::move(normalized), std::move(lowered)});
}

std::optional<std::string_view> best_family(std::string_view text, const FamilyTable& table) {
  const std::string lowered = text::to_lower(text);
  const auto chosen = choose_family(table, [&](std::size_t f, std::size_t t) {
    return lowered.find(table[f].terms[t]) != std::string::npos;
  });
  if (!chosen) {
    return std::nullopt;
  }
  return table[*chosen].name;
}

bool looks_like_command_line(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  const bool tool = lowered.find(".exe ") != std::string::npos || starts_with_any_of(lowered, k_command_prefixes);
  return tool && contains_any_of(lowered, k_command_markers) && !reads_like_prose_lowered(lowered);
}

std::vector<Behavior> derive_behaviors(std::string_view text, const std::vector<Observable>& observables) {
  if (text.empty()) {
    return {};
  }
  std::vector<LoweredObservable> lowered;
  lowered.reserve(observables.size());
  for (const Observable& observable : observables) {
    lowered.push_back({&observable, text::to_lower(observable.value), text::to_lower(observable.evidence)});
  }
  std::vector<Behavior> candidates;
  std::vector<bool> found;
  for (const Unit& unit : collect_units(text)) {
    if (auto behavior = behavior_of(unit, lowered, found)) {
      candidates.push_back(std::move(*behavior));
    }
  }
  return merge(std::move(candidates));
}

} // namespace cti::observables
