/*
 * Turns one parsed attack-flow step into the strings and values its card shows, without drawing
 * anything. flow_card builds the header from the kind's icon, the step number and the label. It
 * keeps the title only when it adds to the label, filters matched terms through a list of generic
 * words, and turns the confidence into a bar. highlight_runs cuts an evidence sentence into plain
 * and highlighted pieces. All functions here are pure over their arguments.
 */
#include "attack_flow_ui/flow_card_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace cti::attack_flow_ui {

namespace {

struct KindIcon {
  std::string_view kind;
  std::string_view icon;
};

// Kinds must match a key exactly, case and spacing included; the keys are distinct, so their order
// does not matter.
constexpr std::array<KindIcon, 11> k_icons{{
    {"delivery", "📧"},
    {"execution", "⚡"},
    {"payload", "📦"},
    {"malware", "🧬"},
    {"c2", "🌐"},
    {"persistence", "🔁"},
    {"credential_access", "🔑"},
    {"discovery", "🔎"},
    {"lateral_movement", "↔"},
    {"exfiltration", "📤"},
    {"impact", "💥"},
}};

constexpr std::string_view k_other_icon = "◆";

// Every entry is lower case and the term is lower-cased before std::find. "Malware" is therefore
// filtered out, but " malware" with a space is not.
constexpr std::array<std::string_view, 27> k_generic_terms{
    "c2",
    "rat",
    "email",
    "loader",
    "impact",
    "trojan",
    "payload",
    "dropper",
    "malware",
    "phishing",
    "password",
    "backdoor",
    "downloads",
    "passwords",
    "discovery",
    "attachment",
    "downloaded",
    "downloader",
    "credential",
    "exfiltrate",
    "ransomware",
    "credentials",
    "persistence",
    "exfiltrated",
    "exfiltration",
    "reconnaissance",
    "command and control",
};

// Cap on evidence rows per card; the remaining entries are not listed.
constexpr std::size_t k_shown_evidence = 3;

} // namespace

std::string_view flow_icon(const std::optional<std::string>& kind) {
  if (kind) {
    for (const auto& entry : k_icons) {
      if (entry.kind == *kind) {
        return entry.icon;
      }
    }
  }
  return k_other_icon;
}

bool is_specific_flow_term(std::string_view term) {
  const std::string lower = text::to_lower(term);
  return std::find(k_generic_terms.begin(), k_generic_terms.end(), lower) == k_generic_terms.end();
}

std::vector<std::string> specific_flow_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::copy_if(terms.begin(), terms.end(), std::back_inserter(out),
               [](const std::string& term) { return is_specific_flow_term(term); });
  return out;
}

ConfidenceBar confidence_bar(float confidence) {
  const float fraction = std::clamp(confidence, 0.0f, 1.0f);
  // The default rounding mode rounds an exact half to the even neighbour.
  const auto percent = static_cast<int>(std::nearbyint(fraction * 100.0f));
  return {fraction, fmt::format("Confidence: {}%", percent)};
}

FlowCard flow_card(const UiFlowNode& node, std::size_t index) {
  FlowCard card;
  // The document's order wins when present; otherwise the step gets its 1-based position, so the
  // third step without an order is numbered 3.
  const std::uint64_t number = node.order.value_or(static_cast<std::uint64_t>(index) + 1);
  card.header = fmt::format("{} {}. {}", flow_icon(node.kind), number, node.label);
  // A title that is blank or equal to the label is dropped so it does not repeat the header.
  if (node.title && !text::is_blank(*node.title) && *node.title != node.label) {
    card.title = node.title;
  }
  // Once matched_terms is present, detail is never used, even when every term is generic. In that
  // case the card has no terms line at all.
  if (node.matched_terms) {
    const auto specific = specific_flow_terms(*node.matched_terms);
    if (!specific.empty()) {
      card.terms_line = fmt::format("Matched: {}", fmt::join(specific, ", "));
    }
  } else if (node.detail) {
    card.terms_line = node.detail;
  }
  if (node.confidence) {
    card.bar = confidence_bar(*node.confidence);
  }
  if (node.evidence && !node.evidence->empty()) {
    card.evidence_id = fmt::format("attack_flow_evidence_{}_{}", number, node.kind.value_or("unknown"));
  }
  return card;
}

std::span<const UiEvidenceSnippet> shown_evidence(const std::vector<UiEvidenceSnippet>& evidence) {
  // The span views the caller's vector and stays valid only while that vector is unchanged.
  return std::span<const UiEvidenceSnippet>(evidence).first(std::min(evidence.size(), k_shown_evidence));
}

std::vector<SentenceRun> highlight_runs(std::string_view sentence, const std::vector<std::string>& terms) {
  // Matching runs on the lower-cased sentence; its offsets are taken back to the sentence,
  // whose lower case may differ in length.
  const text::LowerCased lower(sentence);
  const std::string& haystack = lower.text();
  std::vector<std::string> needles;
  needles.reserve(terms.size());
  for (const auto& term : terms) {
    needles.push_back(text::to_lower(term));
  }

  std::vector<SentenceRun> runs;
  const auto append = [&](std::size_t from, std::size_t to, bool highlighted) {
    if (to > from) {
      runs.push_back({sentence.substr(from, to - from), highlighted});
    }
  };
  std::size_t pos = 0;   // in the lower-cased text
  std::size_t shown = 0; // in the sentence: everything before it is in `runs`
  // Each pass takes the earliest occurrence of any needle at or after pos. The strict < keeps the
  // earlier term on a tie. The next search starts after that match, so overlapping occurrences are
  // highlighted once. For example, "Uses Emotet" with the terms {"emotet"} gives the runs "Uses "
  // and a highlighted "Emotet".
  while (pos < haystack.size()) {
    std::size_t best_start = std::string::npos;
    std::size_t best_end = 0;
    for (const auto& needle : needles) {
      if (needle.empty()) {
        continue;
      }
      const std::size_t found = haystack.find(needle, pos);
      if (found < best_start) {
        best_start = found;
        best_end = found + needle.size();
      }
    }
    if (best_start == std::string::npos) {
      break;
    }
    // source_floor and source_ceil map offsets in the lower-cased text back to offsets in the
    // sentence. The max with shown keeps a run from reaching back into text already emitted, and
    // the max with start keeps end ≥ start.
    const std::size_t start = std::max(lower.source_floor(best_start), shown);
    const std::size_t end = std::max(lower.source_ceil(best_end), start);
    append(shown, start, false);
    append(start, end, true);
    shown = end;
    pos = best_end;
  }
  // The tail after the last match; for an empty sentence append adds nothing, so no runs are
  // returned.
  append(shown, sentence.size(), false);
  return runs;
}

} // namespace cti::attack_flow_ui
