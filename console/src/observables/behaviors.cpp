#include "observables/behaviors.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "observables/behavior_merge.hpp"
#include "observables/related_finder.hpp"
#include "observables/text_checks.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/term_matcher.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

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
constexpr std::size_t k_behavior_evidence_chars = 900;
constexpr std::int32_t k_min_score = 45;
constexpr float k_min_confidence = 0.45F;
constexpr float k_max_confidence = 0.95F;

constexpr std::string_view k_artifact_edges = "\"'),.:;]}";

constexpr std::array<std::string_view, 10> k_artifact_stop_words = {
    "true",       "false",      "read more",   "microsoft",    "kaspersky",
    "click here", "learn more", "researchers", "task created", "running from task scheduler",
};

constexpr std::array<std::string_view, 13> k_command_prefixes = {
    "powershell ", "pwsh ",    "cmd ",      "wmic ",     "schtasks ", "reg ",       "sc ",
    "netsh ",      "wevutil ", "rundll32 ", "regsvr32 ", "curl ",     "bitsadmin ",
};

constexpr std::array<std::string_view, 7> k_command_markers = {
    " /", " -", "\\", "http://", "https://", ".dll", ".ps1",
};

bool is_sentence_mark(char ch) { return ch == '.' || ch == '!' || ch == '?'; }

// The text cut at every ".", "!" and "?", each piece trimmed, empty pieces dropped.
std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    if (pos == text.size() || is_sentence_mark(text[pos])) {
      const std::string_view piece = text::trim(text.substr(start, pos - start));
      if (!piece.empty()) {
        sentences.push_back(piece);
      }
      start = pos + 1;
    }
  }
  return sentences;
}

// The family with the most terms found, then with the larger byte sum of those terms, then the
// earliest; none when no term was found. `counts` and `bytes` are per family, in table order.
std::optional<std::size_t> pick_family(const std::vector<std::size_t>& counts, const std::vector<std::size_t>& bytes) {
  std::optional<std::size_t> best;
  for (std::size_t f = 0; f < counts.size(); ++f) {
    if (counts[f] > 0 &&
        (!best || counts[f] > counts[*best] || (counts[f] == counts[*best] && bytes[f] > bytes[*best]))) {
      best = f;
    }
  }
  return best;
}

// Every term the behaviour finder looks for, in one matcher, and the families each term counts for.
class Vocabulary {
public:
  static constexpr std::size_t k_tables = 3; // verbs, objects, tactics

  Vocabulary() : matcher_(collect()) {}

  const text::TermMatcher& matcher() const { return matcher_; }
  bool any_of(const std::vector<std::uint32_t>& ids, const std::vector<bool>& found) const {
    return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return found[id]; });
  }
  const std::vector<std::uint32_t>& specific() const { return specific_; }
  const std::vector<std::uint32_t>& generic() const { return generic_; }
  const std::vector<std::uint32_t>& boilerplate() const { return boilerplate_; }

  static const FamilyTable& table(std::size_t index) {
    static const std::array<const FamilyTable*, k_tables> all = {&verb_families(), &object_families(),
                                                                 &tactic_families()};
    return *all[index];
  }

  // The winning family of each table, given the terms found (`ids`, each once).
  std::array<std::optional<std::string_view>, k_tables> families(const std::vector<std::uint32_t>& ids) const {
    // Every unit of a text asks: the counts are kept by each thread for its next unit.
    thread_local std::array<std::vector<std::size_t>, k_tables> counts;
    thread_local std::array<std::vector<std::size_t>, k_tables> bytes;
    for (std::size_t t = 0; t < k_tables; ++t) {
      counts[t].assign(table(t).size(), 0);
      bytes[t].assign(table(t).size(), 0);
    }
    for (const std::uint32_t id : ids) {
      for (const Membership& member : members_[id]) {
        ++counts[member.table][member.family];
        bytes[member.table][member.family] += terms_[id].size();
      }
    }
    std::array<std::optional<std::string_view>, k_tables> chosen;
    for (std::size_t t = 0; t < k_tables; ++t) {
      if (const auto best = pick_family(counts[t], bytes[t])) {
        chosen[t] = table(t)[*best].name;
      }
    }
    return chosen;
  }

private:
  struct Membership {
    std::size_t table;
    std::size_t family;
    bool operator==(const Membership&) const = default;
  };

  std::vector<std::string_view> collect() {
    for (std::size_t t = 0; t < k_tables; ++t) {
      for (std::size_t f = 0; f < table(t).size(); ++f) {
        for (const std::string_view term : table(t)[f].terms) {
          auto& members = members_[intern(term)];
          // A term listed twice in a family still counts once.
          if (std::find(members.begin(), members.end(), Membership{t, f}) == members.end()) {
            members.push_back({t, f});
          }
        }
      }
    }
    for (const std::string_view marker : specific_markers()) {
      specific_.push_back(intern(marker));
    }
    for (const std::string_view phrase : generic_phrases()) {
      generic_.push_back(intern(phrase));
    }
    for (const std::string_view marker : boilerplate_markers()) {
      boilerplate_.push_back(intern(marker));
    }
    return terms_;
  }

  std::uint32_t intern(std::string_view term) {
    const auto [it, added] = index_.try_emplace(term, static_cast<std::uint32_t>(terms_.size()));
    if (added) {
      terms_.push_back(term);
      members_.emplace_back();
    }
    return it->second;
  }

  std::vector<std::string_view> terms_;
  std::vector<std::vector<Membership>> members_; // per term
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::vector<std::uint32_t> specific_;
  std::vector<std::uint32_t> generic_;
  std::vector<std::uint32_t> boilerplate_;
  text::TermMatcher matcher_;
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

// Which artifact patterns can match a unit, told by the literals each needs, found in one pass
// over the lower-cased unit, which holds them as written. A case-insensitive "s" also matches
// LONG S, which lower-casing keeps, so a unit holding one is searched with every pattern.
std::array<bool, 5> artifact_screen(std::string_view lowered) {
  static constexpr std::array<std::string_view, 9> k_extensions = {".exe", ".dll", ".sys", ".ps1", ".bat",
                                                                   ".cmd", ".vbs", ".js",  ".crx"};
  bool hive = false;
  bool backslash = false;
  bool extension = false;
  bool win32 = false;
  bool drive = false;
  bool quote = false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const std::string_view rest = lowered.substr(i);
    switch (rest.front()) {
    case '\\':
      backslash = true;
      drive = drive || (i > 0 && lowered[i - 1] == ':');
      break;
    case '"':
    case '\'':
      quote = true;
      break;
    case 'h':
      hive = hive || rest.starts_with("hk");
      break;
    case 'w':
      win32 = win32 || rest.starts_with("win32_");
      break;
    case '.':
      extension = extension || std::any_of(k_extensions.begin(), k_extensions.end(),
                                           [&](std::string_view known) { return rest.starts_with(known); });
      break;
    case '\xC5':
      if (rest.starts_with("\u017F")) {
        return {true, true, true, true, true};
      }
      break;
    default:
      break;
    }
  }
  return {hive && backslash, extension, win32, drive, quote};
}

// Whether a unit names a tool of a command line: ".exe " or a known command, each followed by a
// blank, in the lower-cased unit, where every line and sentence of the unit finds it too.
bool names_command_tool(std::string_view lowered) {
  // The tools (without their blank) by their last byte.
  static const std::array<std::vector<std::string_view>, 256> k_by_last_byte = [] {
    std::array<std::vector<std::string_view>, 256> tools;
    const auto add = [&](std::string_view tool) {
      tool.remove_suffix(1);
      tools[static_cast<unsigned char>(tool.back())].push_back(tool);
    };
    std::for_each(k_command_prefixes.begin(), k_command_prefixes.end(), add);
    add(".exe ");
    return tools;
  }();
  for (std::size_t blank = lowered.find(' '); blank != std::string_view::npos; blank = lowered.find(' ', blank + 1)) {
    if (blank == 0) {
      continue;
    }
    const std::string_view before = lowered.substr(0, blank);
    for (const std::string_view tool : k_by_last_byte[static_cast<unsigned char>(before.back())]) {
      if (before.ends_with(tool)) {
        return true;
      }
    }
  }
  return false;
}

std::vector<std::string> find_artifacts(std::string_view unit, std::string_view lowered_unit) {
  std::vector<std::string> artifacts;
  std::unordered_set<std::string> taken;
  const auto& patterns = artifact_patterns();
  const std::array<bool, 5> may_match = artifact_screen(lowered_unit);
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    if (!may_match[index]) {
      continue;
    }
    const Regex& pattern = patterns[index];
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
      std::string key = text::to_lower(artifact);
      if (std::find(k_artifact_stop_words.begin(), k_artifact_stop_words.end(), key) == k_artifact_stop_words.end() &&
          taken.insert(std::move(key)).second) {
        artifacts.emplace_back(artifact);
      }
    }
  }
  return artifacts;
}

std::vector<std::string> find_command_lines(std::string_view unit, std::string_view lowered) {
  if (!names_command_tool(lowered)) {
    return {};
  }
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

std::int32_t score_unit(std::string_view unit, bool has_tactic, std::size_t artifacts, std::size_t related,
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
  if (unit.size() >= 100) {
    score += unit.size() >= 250 ? 7 : 4;
  }
  if (words.any_of(words.generic(), found)) {
    score -= 25;
  }
  if (!has_tactic && artifacts == 0 && related == 0) {
    score -= 12;
  }
  return std::clamp(score, 0, 100);
}

std::optional<Candidate> behavior_of(std::string_view text, std::string_view lowered,
                                     const std::vector<std::uint32_t>& ids, const std::vector<bool>& found,
                                     RelatedFinder& observables) {
  const Vocabulary& words = vocabulary();
  if (words.any_of(words.boilerplate(), found)) {
    return std::nullopt;
  }
  const auto families = words.families(ids);
  const auto& [verb, object, tactic] = families;
  if (!verb || !object) {
    return std::nullopt;
  }

  std::vector<std::string> artifacts = find_artifacts(text, lowered);
  std::vector<std::string> commands = find_command_lines(text, lowered);
  std::vector<std::string> related = observables.related(lowered);
  const std::int32_t score = score_unit(text, tactic.has_value(), artifacts.size(), related.size(), found);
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
  behavior.evidence = truncate_with_ellipsis(text, k_behavior_evidence_chars);
  behavior.confidence = std::clamp(static_cast<float>(score) / 100.0F, k_min_confidence, k_max_confidence);
  behavior.score = score;
  const bool cut = behavior.evidence.size() != text.size();
  return make_candidate(std::move(behavior), lowered, cut);
}

// Pieces of a text (its lines, or its sentences) in normal form and lower-cased, each with the
// vocabulary's terms it holds. The pieces are joined by line feeds, which no normal form and no
// term holds and which lower-casing neither makes nor looks across, so the whole is lower-cased
// at once and each piece's lower-cased form lies between two of them.
class Pieces {
public:
  Pieces(const std::vector<std::string_view>& raw, const text::TermMatcher& matcher) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (i > 0) {
        text_ += '\n';
      }
      text_starts_.push_back(text_.size());
      append_normalized(text_, raw[i]);
    }
    text_starts_.push_back(text_.size() + 1);
    lowered_ = text::to_lower(text_);
    lowered_starts_.push_back(0);
    for (std::size_t pos = lowered_.find('\n'); pos != std::string::npos; pos = lowered_.find('\n', pos + 1)) {
      lowered_starts_.push_back(pos + 1);
    }
    lowered_starts_.push_back(lowered_.size() + 1);
    std::vector<bool> found;
    std::vector<std::uint32_t> ids;
    terms_starts_.push_back(0);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      matcher.find(lowered(i), found, ids);
      terms_.insert(terms_.end(), ids.begin(), ids.end());
      terms_starts_.push_back(terms_.size());
    }
  }

  std::size_t size() const { return text_starts_.size() - 1; }
  std::string_view text(std::size_t i) const { return slice(text_, text_starts_, i); }
  std::string_view lowered(std::size_t i) const { return slice(lowered_, lowered_starts_, i); }
  std::span<const std::uint32_t> terms(std::size_t i) const {
    return std::span(terms_).subspan(terms_starts_[i], terms_starts_[i + 1] - terms_starts_[i]);
  }

private:
  static std::string_view slice(const std::string& all, const std::vector<std::size_t>& starts, std::size_t i) {
    return std::string_view(all).substr(starts[i], starts[i + 1] - 1 - starts[i]);
  }

  std::string text_;
  std::vector<std::size_t> text_starts_; // piece i runs to the separator before start i + 1
  std::string lowered_;
  std::vector<std::size_t> lowered_starts_;
  std::vector<std::uint32_t> terms_;
  std::vector<std::size_t> terms_starts_;
};

// Finds the behaviours of the units of one text: its lines, then each sentence followed by that
// sentence and the next one joined with ". ", each unit once, in that order.
class UnitScan {
public:
  explicit UnitScan(RelatedFinder& related) : related_(related) {}

  std::vector<Candidate> run(std::string_view text) && {
    const text::TermMatcher& matcher = vocabulary().matcher();
    const Pieces lines(text::lines(text), matcher);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      consider(lines.text(i), lines.lowered(i), [&] { mark(lines.terms(i)); });
    }
    // Both the normal form and lower-casing keep the ". " between two sentences as it is, so a
    // pair's forms are those of its sentences joined; its terms are theirs and those across the
    // join.
    const Pieces sentences(split_sentences(text), matcher);
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      consider(sentences.text(k), sentences.lowered(k), [&] { mark(sentences.terms(k)); });
      if (k + 1 == sentences.size()) {
        break;
      }
      const std::string_view first = sentences.lowered(k);
      const std::string_view second = sentences.lowered(k + 1);
      const std::size_t size = sentences.text(k).size() + 2 + sentences.text(k + 1).size();
      if (size < k_min_unit || size > k_max_unit) {
        continue;
      }
      std::string lowered = joined(first, second);
      if (seen_.contains(lowered)) {
        continue;
      }
      const std::string& kept = pairs_.emplace_back(std::move(lowered));
      consider(joined(sentences.text(k), sentences.text(k + 1)), kept, [&] {
        mark(sentences.terms(k));
        mark_more(sentences.terms(k + 1));
        matcher.add_found(join_window(first, second, matcher.longest()), found_, ids_);
      });
    }
    return std::move(candidates_);
  }

private:
  static std::string joined(std::string_view first, std::string_view second) {
    std::string out;
    out.reserve(first.size() + 2 + second.size());
    out.append(first).append(". ").append(second);
    return out;
  }

  // The bytes around the join of two pieces that a term across it lies in.
  static std::string join_window(std::string_view first, std::string_view second, std::size_t longest) {
    const std::size_t reach = longest > 0 ? longest - 1 : 0;
    std::string window(first.substr(first.size() - std::min(first.size(), reach)));
    window += ". ";
    window += second.substr(0, reach);
    return window;
  }

  void mark(std::span<const std::uint32_t> terms) {
    found_.assign(vocabulary().matcher().size(), false);
    ids_.clear();
    mark_more(terms);
  }

  void mark_more(std::span<const std::uint32_t> terms) {
    for (const std::uint32_t term : terms) {
      if (!found_[term]) {
        found_[term] = true;
        ids_.push_back(term);
      }
    }
  }

  // Looks at a unit whose lower-cased form is new, after `find_terms` has set its terms.
  // `lowered` outlives the scan.
  template <class FindTerms>
  void consider(std::string_view text, std::string_view lowered, const FindTerms& find_terms) {
    if (text.size() < k_min_unit || text.size() > k_max_unit || !seen_.insert(lowered).second) {
      return;
    }
    find_terms();
    if (auto candidate = behavior_of(text, lowered, ids_, found_, related_)) {
      candidates_.push_back(std::move(*candidate));
    }
  }

  RelatedFinder& related_;
  std::deque<std::string> pairs_;             // the lower-cased pairs looked at
  std::unordered_set<std::string_view> seen_; // the lower-cased units looked at
  std::vector<bool> found_;                   // the terms of the current unit, by term
  std::vector<std::uint32_t> ids_;            // the same, listed
  std::vector<Candidate> candidates_;
};

} // namespace

std::string normalize_unit_text(std::string_view text) {
  std::string out;
  append_normalized(out, text);
  return out;
}

void append_normalized(std::string& out, std::string_view text) {
  // The normal form is never longer than the text: every byte written stands for at least one
  // byte read, a blank for a whole run of white space.
  const std::size_t base = out.size();
  out.resize(base + text.size());
  char* const first = out.data() + base;
  char* next = first;
  bool pending_blank = false;
  const auto put = [&](std::string_view bytes) {
    if (pending_blank) {
      *next++ = ' ';
      pending_blank = false;
    }
    next = std::copy(bytes.begin(), bytes.end(), next);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
        pending_blank = next != first;
        ++pos;
        continue;
      }
      // A run of ASCII that is not white space goes over whole.
      std::size_t end = pos + 1;
      while (end < text.size()) {
        const auto c = static_cast<unsigned char>(text[end]);
        if (c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) {
          break;
        }
        ++end;
      }
      put(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::size_t start = pos;
    char32_t c = text::decode_at(text, pos);
    if (c == U'\u201C' || c == U'\u201D') {
      c = U'"';
    } else if (c == U'\u2018' || c == U'\u2019') {
      c = U'\'';
    }
    if (c == U'\u00A0' || text::is_white_space(c)) {
      pending_blank = next != first;
      continue;
    }
    if (c < 0x80) {
      const char ascii = static_cast<char>(c);
      put(std::string_view(&ascii, 1));
    } else {
      put(text.substr(start, pos - start));
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
}

std::optional<std::string_view> best_family(std::string_view text, const FamilyTable& table) {
  const std::string lowered = text::to_lower(text);
  std::vector<std::size_t> counts(table.size(), 0);
  std::vector<std::size_t> bytes(table.size(), 0);
  for (std::size_t f = 0; f < table.size(); ++f) {
    const auto& terms = table[f].terms;
    for (auto term = terms.begin(); term != terms.end(); ++term) {
      if (std::find(terms.begin(), term, *term) == term && contains_bytes(lowered, *term)) {
        ++counts[f];
        bytes[f] += term->size();
      }
    }
  }
  const auto best = pick_family(counts, bytes);
  if (!best) {
    return std::nullopt;
  }
  return table[*best].name;
}

bool looks_like_command_line(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  const bool tool = lowered.find(".exe ") != std::string::npos || starts_with_any_of(lowered, k_command_prefixes);
  return tool && contains_any_of(lowered, k_command_markers) && !reads_like_prose_lowered(lowered);
}

std::vector<Candidate> behavior_candidates(std::string_view text, const std::vector<Observable>& observables,
                                           std::size_t* compared) {
  if (text.empty()) {
    return {};
  }
  RelatedFinder related(observables, compared);
  return UnitScan(related).run(text);
}

std::vector<Behavior> derive_behaviors(std::string_view text, const std::vector<Observable>& observables) {
  return merge_near_duplicates(behavior_candidates(text, observables));
}

} // namespace cti::observables
