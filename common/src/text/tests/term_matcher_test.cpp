/*
 * Checks TermMatcher against nested, overlapping, prefix and empty terms, and against an empty
 * term list, comparing find with contains_any on each text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/term_matcher.hpp"

namespace cti::text {
namespace {

// Lists the found terms in term-list order, not occurrence order, which is the order the expected
// vectors use.
std::vector<std::string_view> found_terms(const TermMatcher& matcher, const std::vector<std::string_view>& terms,
                                          std::string_view text) {
  std::vector<bool> found;
  matcher.find(text, found);
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (found[k]) {
      out.push_back(terms[k]);
    }
  }
  return out;
}

TEST(TermMatcher, FindsEveryTermOnceWhereverItLies) {
  // Nested, overlapping and suffix terms; an empty term; a term that is a prefix of another.
  const std::vector<std::string_view> terms = {
      "registry", "registry key", "key", "he", "she", "hers", "", "c2", "task scheduler", "task scheduler library"};
  const TermMatcher matcher(terms);
  struct Case {
    std::string_view text;
    std::vector<std::string_view> expected;
  };
  // "he" turns up inside "here", "the" and "scheduler". The empty term never appears, and "c2" is
  // listed once however often it occurs. Bytes that no term uses, as in the last case, lead back
  // to the root state.
  const std::vector<Case> cases = {
      {"", {}},
      {"nothing here at all", {"he"}},
      {"ushers", {"he", "she", "hers"}},
      {"the registry key", {"registry", "registry key", "key", "he"}},
      {"registry ke", {"registry"}},
      {"c2c2 and xc2x", {"c2"}},
      {"task scheduler librar", {"he", "task scheduler"}},
      {"the task scheduler library", {"he", "task scheduler", "task scheduler library"}},
      {"\xff\xfe binary \x80 key", {"key"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_terms(matcher, terms, c.text), c.expected) << c.text;
    EXPECT_EQ(matcher.contains_any(c.text), !c.expected.empty()) << c.text;
  }
}

TEST(TermMatcher, WithoutTermsNothingMatches) {
  const TermMatcher matcher({});
  EXPECT_FALSE(matcher.contains_any("anything"));
  std::vector<bool> found;
  matcher.find("anything", found);
  // found is sized to size(), which is zero here.
  EXPECT_TRUE(found.empty());
}

} // namespace
} // namespace cti::text
