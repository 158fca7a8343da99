#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "text/regex.hpp"
#include "text/utf8.hpp"

namespace cti::text {
namespace {

std::vector<std::string> texts(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) {
    out.emplace_back(m.text);
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(Regex, EngineSettingsMatchThePatternsNotation) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\d+$)", "\u0661\u0662", true},       // \d is any decimal digit
      {R"(^\s$)", "\u00A0", true},              // \s is Unicode white space
      {R"(^\w+$)", "\u00E9t\u00E9", true},      // \w covers letters of any script
      {R"(^a$)", "a\n", false},                 // "$" is the very end without (?m)
      {R"((?m)^b$)", "a\nb\nc", true},          // (?m) anchors at line feeds
      {R"((?m)a$)", "a\r\nb", false},           // ... and only at line feeds
      {R"(a.b)", "a\nb", false},                // "." stops at a line feed
      {R"(a.b)", "a\rb", true},                 // ... and only there
      {R"((?s)a.b)", "a\nb", true},             //
      {"(?i)stra\u00DFe", "STRA\u00DFE", true}, // case-insensitive
      {R"((?i)^[a-z]$)", "\u212A", true},       // Kelvin sign folds to k
      {R"((?x) a b # comment)", "ab", true},    // verbose mode
      {R"(^a{0,3}$)", "aaa", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex::fixed(c.pattern).is_match(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

// Scanners that read a text as the patterns do, without searching it, take these tables for what
// the engine matches: over every code point, they hold what it does.
TEST(Regex, SpaceRangesAndCaseTwinsAreWhatTheEngineMatches) {
  std::string every_char;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) {
      append_utf8(every_char, c);
    }
  }
  const auto matched = [&](std::string_view pattern) {
    std::vector<char32_t> found;
    for (const Match& m : Regex::fixed(pattern).find_all(every_char)) {
      std::size_t pos = m.start;
      found.push_back(decode_at(every_char, pos));
    }
    return found;
  };
  std::vector<char32_t> spaces;
  for (const CodeRange& range : space_ranges()) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      spaces.push_back(c);
    }
  }
  EXPECT_EQ(matched(R"(\s)"), spaces);

  std::vector<char32_t> twins;
  for (const CaseTwin& twin : ascii_case_twins()) {
    twins.push_back(twin.twin);
    std::string text;
    append_utf8(text, twin.twin);
    EXPECT_TRUE(Regex::fixed(std::string("(?i)^") + twin.letter + "$").is_match(text)) << twin.letter;
  }
  std::vector<char32_t> letters = matched("(?i)[a-z]");
  std::erase_if(letters, [](char32_t c) { return c < 0x80; });
  EXPECT_EQ(letters, twins);
}

TEST(Regex, CompileErrorsAreResults) {
  const auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("offset 9"), std::string::npos) << bad.error().message;
}

TEST(Regex, FindAllNeverSplitsACharacter) {
  // Empty matches advance one whole character; one right after a match is skipped.
  const auto any = Regex::fixed("x*");
  const std::string text = "\u00E9x\u20AC";
  std::vector<std::size_t> starts;
  for (const auto& m : any.find_all(text)) {
    starts.push_back(m.start);
  }
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 2, 6}));
  EXPECT_EQ(Regex::fixed("a*").replace_all("baaac", "-"), "-b-c-");
  EXPECT_EQ(Regex::fixed("").replace_all("\u00E9\u20AC", "|"), "|\u00E9|\u20AC|");
}

TEST(Regex, IllFormedInputNeverFails) {
  const std::string text = "ab\xFF\xFE"
                           "cd\xC3"
                           "ef\xE2\x82";
  EXPECT_EQ(texts(Regex::fixed(R"(\w+)").find_all(text)), (Strings{"ab", "cd", "ef"}));
  EXPECT_EQ(Regex::fixed(".").replace_all(text, "."), "..\xFF\xFE..\xC3..\xE2\x82");
  EXPECT_EQ(Regex::fixed("").find_all(text).size(), 12u);
}

TEST(Regex, CapturesAndReplacement) {
  const auto re = Regex::fixed(R"((\w+)=(\d+)?)");
  const auto found = re.captures("x a=1 b= c=22");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->str(1), "a");
  EXPECT_EQ(found->whole().start, 2u);
  const auto all = re.captures_all("a=1 b= c=22");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[1].get(2));
  EXPECT_EQ(all[1].str(2), "");
  EXPECT_EQ(all[2].str(2), "22");
  EXPECT_EQ(
      re.replace_all("a=1 b=2", [](const Captures& c) { return std::string(c.str(2)) + "=" + std::string(c.str(1)); }),
      "1=a 2=b");
  EXPECT_EQ(re.replace_first("a=1 b=2", "$1"), "$1 b=2");
  EXPECT_EQ(re.replace_all("nothing", "x"), "nothing");
  // A search from an offset still sees what comes before it.
  EXPECT_EQ(Regex::fixed(R"(\bb)").find("ab b", 1)->start, 3u);
}

TEST(Regex, EscapeMatchesTheLiteralExactly) {
  const std::string literal = R"(a.b*c+d?e(f)[g]{h}|i^j$k\l/m#n o-p&q~r"s's,t<u>v=w:x!y%z@_)";
  const std::string nasty = literal + "\t\n\u00E9\u2028";
  std::string anchored = "^";
  anchored += escape(nasty);
  anchored += "$";
  const auto exact = Regex::fixed(anchored);
  EXPECT_TRUE(exact.is_match(nasty));
  EXPECT_FALSE(exact.is_match("a.b*c"));
  std::string verbose = "(?x)^";
  verbose += escape(literal);
  verbose += "$";
  EXPECT_TRUE(Regex::fixed(verbose).is_match(literal));
  std::string verbose_nasty = "(?x)^";
  verbose_nasty += escape(nasty);
  verbose_nasty += "$";
  EXPECT_TRUE(Regex::fixed(verbose_nasty).is_match(nasty));
}

TEST(Regex, WordPatternsUseUnicodeWordBoundaries) {
  struct Case {
    const char* term;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"rat", "a RAT appeared", true},
      {"rat", "rather", false},
      {"rat", "pirate", false},
      {"rat", "RATs", false},
      {"APT29", "APT29-linked", true},
      {"APT29", "APT290", false},
      {"Cozy Bear", "cozy bear", true},
      {"Cozy Bear", "Cozy  Bear", false},
      {".url", "file.url", true}, // "\b" before "." needs a word character there
      {".url", "a .url", false},
      {"c++", "c++ code", false}, // "\b" after "+" needs a word character after it
      {"c++", "c++x", true},
      {"cafe", "cafe\u0301", false}, // a combining mark is a word character
      {"\u00E9cole", "\u00C9COLE!", true},
      {"x", "\u00B2x\u00B2", true}, // superscript digits are not word characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex::fixed(word_pattern(c.term)).is_match(c.text), c.matches) << c.term << " in " << c.text;
  }
}

TEST(Regex, EngineLimitIsNoMatchReportedOnce) {
  const auto catastrophic = Regex::fixed("(a+)+$");
  const std::string text = std::string(40, 'a') + "b";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(catastrophic.is_match(text));
  EXPECT_TRUE(catastrophic.find_all(text).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[regex]"), 0u) << err;
  EXPECT_EQ(err.find("[regex]", 1), std::string::npos) << err;
}

TEST(Regex, AScanThatFailsExpensivelyEverywhereStopsAtItsWorkLimit) {
  // Every start in the run of "a." scans the rest of it: quadratic, so the scan stops in the run,
  // after the match before it and without the one after it, and says so once.
  const auto chain = Regex::fixed(R"((?:a\.)+b)");
  std::string text = "a.b " + std::string(400'000, ' ') + " a.b";
  for (std::size_t i = 4; i + 1 < 400'004; i += 2) {
    text[i] = 'a';
    text[i + 1] = '.';
  }
  testing::internal::CaptureStderr();
  const auto found = chain.find_all(text);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts(found), Strings{"a.b"});
  EXPECT_EQ(err.rfind("[regex] search of a 400008-byte text stopped at its work limit", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Regex, ACutSearchIsToldApartFromOneThatFoundNothing) {
  const auto catastrophic = Regex::fixed("(a+)+$");
  const std::string hostile = std::string(40, 'a') + "b";
  testing::internal::CaptureStderr();
  const auto searched = catastrophic.search(hostile);
  EXPECT_FALSE(searched.found);
  EXPECT_TRUE(searched.cut);
  const std::string walked = "aa$ " + hostile;
  MatchCursor walk(catastrophic, walked);
  EXPECT_FALSE(walk.cut());
  EXPECT_EQ(walk.next(), nullptr);
  EXPECT_TRUE(walk.cut());
  (void)testing::internal::GetCapturedStderr();

  // Searches that end on their own are whole, matched or not.
  EXPECT_FALSE(catastrophic.search("aab").cut);
  EXPECT_FALSE(catastrophic.search("aab").found);
  const auto found = Regex::fixed("b+").search("aabb", 1);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.found->str(0), "bb");
  EXPECT_FALSE(found.cut);
  const auto b = Regex::fixed("b");
  MatchCursor whole(b, "abab");
  while (whole.next() != nullptr) {
  }
  EXPECT_FALSE(whole.cut());
}

TEST(Regex, AttemptsOverTheOrdinaryCostFindWhatOneSearchFinds) {
  const std::string run(5000, 'x');
  std::string bc_run = "a";
  for (int i = 0; i < 3000; ++i) {
    bc_run += "bc";
  }
  const struct {
    const char* pattern;
    std::string text;
    Strings found;
  } cases[] = {
      {R"((?s)<p>(.*?)</p>)", "<p>" + run + "</p><p>yy</p>", {"<p>" + run + "</p>", "<p>yy</p>"}},
      // A long attempt that fails, then a short match after it.
      {R"(a.*?b|c)", "a" + run + "c", {"c"}},
      // (*COMMIT) ends the whole search, as it does in one pcre2_match.
      {R"(<q>(*COMMIT).*?</q>|z)", "<q>" + run + "z", {}},
      // (*SKIP) moves the next attempt past what it skipped: no "c" inside the run is tried.
      {R"(a(?:bc)*?(?=x)(*SKIP)d|c)", bc_run + "x c", {"c"}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(texts(Regex::fixed(c.pattern).find_all(c.text)), c.found) << c.pattern;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.pattern;
  }
}

TEST(Regex, LongLazyScansOnLargePagesStillMatch) {
  const auto paragraph = Regex::fixed(R"((?is)<p[^>]*>(.*?)</p>)");
  std::string page = "<p>" + std::string(20'000'000, 'x');
  EXPECT_FALSE(paragraph.is_match(page));
  page += "</p>";
  const auto found = paragraph.captures(page);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->str(1).size(), 20'000'000u);
  // Deep backtracking past the JIT stack falls back to the interpreter instead of failing.
  const auto groups = Regex::fixed(R"(^(?:(a)|b)*$)");
  std::string long_run(1'000'000, 'a');
  EXPECT_TRUE(groups.is_match(long_run));
}

TEST(Regex, SharedBetweenThreads) {
  static const Regex re = Regex::fixed(R"(\d+)");
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&counts, t] {
      std::string text;
      for (int i = 0; i < 1000; ++i) {
        text += std::to_string(i) + " ";
      }
      counts[t] = re.find_all(text).size();
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>(4, 1000)));
}

} // namespace
} // namespace cti::text
