/*
 * Tests the pure functions that turn one parsed flow step into what a card shows: the icon picked
 * by exact kind, the filter that drops generic matched terms, the clamped and rounded confidence
 * bar, the card's header, title, terms line and evidence section id, the limit on shown evidence,
 * and the case-insensitive highlight runs over a sentence. Each test builds its inputs in memory
 * and compares results with literal expectations, so no database or frame is involved.
 */
#include <gtest/gtest.h>

#include "attack_flow_ui/flow_card_model.hpp"

namespace cti::attack_flow_ui {
namespace {

// A step with only its label set; every other field keeps its default, so a test sets just what it
// checks.
UiFlowNode node(std::string label) {
  UiFlowNode n;
  n.label = std::move(label);
  return n;
}

// Kind must match exactly: a capitalised kind, a trailing space, an empty string and no kind at
// all each fall back to "◆".
TEST(FlowCard, IconsByExactKind) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"delivery", "📧"},          {"execution", "⚡"}, {"payload", "📦"},
      {"malware", "🧬"},        {"c2", "🌐"},        {"persistence", "🔁"},
      {"credential_access", "🔑"}, {"discovery", "🔎"}, {"lateral_movement", "↔"},
      {"exfiltration", "📤"},      {"impact", "💥"},    {"Delivery", "◆"},
      {"delivery ", "◆"},         {"", "◆"},          {std::nullopt, "◆"},
  };
  for (const auto& [kind, icon] : cases) {
    EXPECT_EQ(flow_icon(kind), icon) << kind.value_or("(none)");
  }
}

// Generic words are dropped whatever their case ("C2", "PAYLOAD"), but a phrase that only contains
// one, a leading space, a hyphenated spelling or an empty string counts as specific.
TEST(FlowCard, GenericTermsAreLeftOut) {
  for (const char* generic : {"c2", "C2", "RAT", "Command and Control", "reconnaissance", "exfiltrated", "PAYLOAD"}) {
    EXPECT_FALSE(is_specific_flow_term(generic)) << generic;
  }
  for (const char* specific : {"Cobalt Strike", "c2 server", " c2", "command-and-control", "", "LNK shortcut"}) {
    EXPECT_TRUE(is_specific_flow_term(specific)) << specific;
  }
  // The terms that are kept stay in their given order.
  EXPECT_EQ(specific_flow_terms({"C2", "Cobalt Strike", "email", "mshta"}),
            (std::vector<std::string>{"Cobalt Strike", "mshta"}));
}

TEST(FlowCard, ConfidenceIsClampedAndRoundedHalfToEven) {
  const struct {
    float confidence;
    float fraction;
    std::string_view text;
  } cases[] = {
      {0.82f, 0.82f, "Confidence: 82%"},   {1.5f, 1.0f, "Confidence: 100%"},    {-0.2f, 0.0f, "Confidence: 0%"},
      {0.125f, 0.125f, "Confidence: 12%"}, {0.375f, 0.375f, "Confidence: 38%"}, {0.5f, 0.5f, "Confidence: 50%"},
      {0.004f, 0.004f, "Confidence: 0%"},
  };
  for (const auto& c : cases) {
    const ConfidenceBar bar = confidence_bar(c.confidence);
    EXPECT_EQ(bar.fraction, c.fraction) << c.confidence;
    EXPECT_EQ(bar.text, c.text) << c.confidence;
  }
}

TEST(FlowCard, HeaderNumberTitleAndTermsLine) {
  UiFlowNode full = node("Remote Access / C2");
  full.order = 3;
  full.kind = "c2";
  full.title = "Cobalt Strike";
  full.detail = "Observed: Cobalt Strike";
  full.matched_terms = std::vector<std::string>{"C2", "Cobalt Strike", "beacon"};
  full.confidence = 0.86f;
  full.evidence = std::vector<UiEvidenceSnippet>{{"s", {}}};
  // Position 0 is not used because order 3 is set; the generic "C2" is dropped from the matched
  // terms before the rest are joined with commas.
  const FlowCard card = flow_card(full, 0);
  EXPECT_EQ(card.header, "🌐 3. Remote Access / C2");
  EXPECT_EQ(card.title, "Cobalt Strike");
  EXPECT_EQ(card.terms_line, "Matched: Cobalt Strike, beacon");
  ASSERT_TRUE(card.bar);
  EXPECT_EQ(card.bar->text, "Confidence: 86%");
  // The evidence section id joins the shown number and the kind.
  EXPECT_EQ(card.evidence_id, "attack_flow_evidence_3_c2");

  // Without order the number is the position; without kind the icon is "◆" and the section
  // identity ends in "unknown"; nothing optional is shown when absent.
  UiFlowNode bare = node("Impact");
  bare.evidence = std::vector<UiEvidenceSnippet>{{"s", {}}};
  // Position 2 is shown as number 3, counting from one.
  const FlowCard third = flow_card(bare, 2);
  EXPECT_EQ(third.header, "◆ 3. Impact");
  EXPECT_EQ(third.title, std::nullopt);
  EXPECT_EQ(third.terms_line, std::nullopt);
  EXPECT_EQ(third.bar.has_value(), false);
  EXPECT_EQ(third.evidence_id, "attack_flow_evidence_3_unknown");
  // An empty evidence list gives no evidence section and so no id.
  bare.evidence->clear();
  EXPECT_EQ(flow_card(bare, 2).evidence_id, std::nullopt);

  // A title is hidden when it equals the label exactly or is empty or only spaces; one that
  // differs from the label only by surrounding spaces is shown, untrimmed.
  const struct {
    std::optional<std::string> title;
    std::optional<std::string> shown;
  } titles[] = {
      {"Impact", std::nullopt}, {"   ", std::nullopt}, {" Impact", " Impact"}, {"Wiper ", "Wiper "}, {"", std::nullopt},
  };
  for (const auto& t : titles) {
    UiFlowNode n = node("Impact");
    n.title = t.title;
    EXPECT_EQ(flow_card(n, 0).title, t.shown) << *t.title;
  }

  UiFlowNode generic = node("Payload Retrieval");
  generic.detail = "Observed: payload";
  generic.matched_terms = std::vector<std::string>{"c2", "payload"};
  // Matched terms that are present but all generic leave no terms line, and the detail does not
  // take their place.
  EXPECT_EQ(flow_card(generic, 0).terms_line, std::nullopt); // and the detail is not shown either
  generic.matched_terms.reset();
  // Only with no matched terms at all does the detail fill the terms line.
  EXPECT_EQ(flow_card(generic, 0).terms_line, "Observed: payload");
}

// At most the first three entries are shown, in their given order; shorter lists are shown whole.
TEST(FlowCard, ShowsTheFirstThreeEvidenceEntries) {
  std::vector<UiEvidenceSnippet> five(5);
  for (std::size_t i = 0; i < five.size(); ++i) {
    five[i].sentence = std::to_string(i);
  }
  const auto shown = shown_evidence(five);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].sentence, "2");
  EXPECT_EQ(shown_evidence({five[0]}).size(), 1u);
}

// The runs as text, highlighted parts in brackets.
std::string marked(std::string_view sentence, const std::vector<std::string>& terms) {
  std::string out;
  // Brackets make each run boundary visible, so one string comparison checks both where highlights
  // fall and that the runs rebuild the sentence in order.
  for (const SentenceRun& run : highlight_runs(sentence, terms)) {
    if (run.highlighted) {
      out.append("[").append(run.text).append("]");
    } else {
      out.append(run.text);
    }
  }
  return out;
}

// Matching ignores case; of overlapping matches the earlier start wins, and at equal starts the
// earlier term in the list; empty terms are skipped, and matches do not overlap, so "abab" gives
// two runs.
TEST(FlowCard, HighlightRuns) {
  const struct {
    std::string_view sentence;
    std::vector<std::string> terms;
    std::string_view marked;
  } cases[] = {
      {"Cobalt Strike beacons and COBALT strike", {"cobalt strike"}, "[Cobalt Strike] beacons and [COBALT strike]"},
      {"Loaded Cobalt Strike.", {"cobalt", "cobalt strike"}, "Loaded [Cobalt] Strike."}, // same start: first term
      {"Loaded Cobalt Strike.", {"strike", "cobalt strike"}, "Loaded [Cobalt Strike]."}, // earlier start wins
      {"PowerShell ran", {"", "powershell"}, "[PowerShell] ran"},
      {"Nothing here", {"cobalt"}, "Nothing here"},
      {"abab", {"ab"}, "[ab][ab]"},
      {"", {"x"}, ""},
      // "İ" lower-cases to three bytes, "ẞ" to two: the highlight still covers whole characters.
      {"İstanbul GROẞ loader İ", {"stanbul", "groß", "i̇"}, "[İ][stanbul] [GROẞ] loader [İ]"},
      {"İİ ran", {"ran"}, "İİ [ran]"},
      {"ΟΔΟΣ", {"ος"}, "ΟΔ[ΟΣ]"}, // the final sigma of the whole lower-cased sentence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(marked(c.sentence, c.terms), c.marked) << c.sentence;
  }
  // An empty sentence gives no runs at all; a sentence without a match gives one plain run holding
  // all of it.
  EXPECT_TRUE(highlight_runs("", {"x"}).empty());
  const auto plain = highlight_runs("Nothing here", {"cobalt"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].highlighted);
}

} // namespace
} // namespace cti::attack_flow_ui
