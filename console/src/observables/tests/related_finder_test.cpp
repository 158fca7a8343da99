#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "observables/behavior_merge.hpp"
#include "observables/observables.hpp"
#include "observables/tests/word_salad.hpp"
#include "text/unicode.hpp"

// The related observables of each candidate behaviour, which RelatedFinder finds.
namespace cti::observables {
namespace {

// Host activity, a line each, every line with names of its own: copies, scheduled tasks and
// Run keys, so that the text has about as many observables as lines, a third of one wording.
std::string host_command_lines(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) {
    const std::string id = std::to_string(n);
    if (n % 3 == 0) {
      text += "The loader runs cmd.exe /c copy C:\\Users\\Public\\stage" + id + ".dll C:\\ProgramData\\x" + id;
    } else if (n % 3 == 1) {
      text += "schtasks /create /tn \"Update" + id + "\" /tr C:\\ProgramData\\u" + id + "\\up.exe /sc onlogon";
    } else {
      text += "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v H" + id + " /d C:\\h" + id + ".exe";
    }
    text += "\n\n";
  }
  return text;
}

// The observables related to a unit as they are defined, each compared with it: the unit holds
// the value or the evidence, or the evidence holds the unit (all lower-cased).
std::vector<std::string> related_by_comparing_all(std::string_view lowered_unit,
                                                  const std::vector<Observable>& observables) {
  std::vector<std::string> related;
  for (const Observable& observable : observables) {
    const std::string value = text::to_lower(observable.value);
    const std::string evidence = text::to_lower(observable.evidence);
    const std::string entry = observable.kind + "=" + observable.value;
    if ((lowered_unit.find(value) != std::string_view::npos ||
         (!evidence.empty() && (lowered_unit.find(evidence) != std::string_view::npos ||
                                evidence.find(lowered_unit) != std::string::npos))) &&
        std::find(related.begin(), related.end(), entry) == related.end()) {
      related.push_back(entry);
    }
  }
  return related;
}

// Each candidate's observables are those that comparing it with every observable finds, then its
// own artifacts.
TEST(BehaviorCandidates, RelatedObservablesAreThoseComparingAllFinds) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"host command lines", host_command_lines(300)},
      {"command lines amid prose",
       behaviour_word_salad(10'000) + host_command_lines(100) + behaviour_word_salad(10'000)},
      {"word salad", behaviour_word_salad(30'000)},
  };
  for (const auto& c : cases) {
    const auto observables = extract_observables(c.text);
    ASSERT_GT(observables.size(), 20U) << c.name;
    std::size_t checked = 0;
    for (const Candidate& candidate : behavior_candidates(c.text, observables)) {
      if (candidate.behavior.evidence.ends_with("...")) {
        continue; // the unit is longer than its evidence
      }
      const auto expected = related_by_comparing_all(candidate.normalized, observables);
      const auto& listed = candidate.behavior.source_observables;
      ASSERT_GE(listed.size(), expected.size()) << c.name << ": " << candidate.normalized;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), listed.begin()))
          << c.name << ": " << candidate.normalized;
      for (auto rest = listed.begin() + static_cast<std::ptrdiff_t>(expected.size()); rest != listed.end(); ++rest) {
        EXPECT_TRUE(rest->starts_with("artifact=")) << c.name << ": " << *rest;
      }
      checked += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(checked, 10U) << c.name;
  }
}

// As many observables as lines, many of one wording: twice the lines cost about twice the
// comparisons of observables with pieces of the text, not four times.
TEST(BehaviorCandidates, WorkGrowsLinearlyOnHostCommandLines) {
  const auto work_of = [](int lines) {
    const std::string text = host_command_lines(lines);
    const auto observables = extract_observables(text);
    EXPECT_GT(observables.size(), static_cast<std::size_t>(lines) / 2) << lines;
    std::size_t compared = 0;
    EXPECT_FALSE(behavior_candidates(text, observables, &compared).empty()) << lines;
    return compared;
  };
  const std::size_t single = work_of(1500);
  const std::size_t twice = work_of(3000);
  EXPECT_LT(static_cast<double>(twice), 2.5 * static_cast<double>(single)) << single << " then " << twice;
}

} // namespace
} // namespace cti::observables