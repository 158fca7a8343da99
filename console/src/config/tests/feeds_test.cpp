/*
 * Tests the strict feeds reader: a table of YAML texts with either the expected URLs or a piece of
 * the expected error message. It also checks the open-versus-parse error wording of
 * read_feeds_file, the skipping of a byte-order mark, and exact-text dedup.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/feeds.hpp"
#include "sandbox.hpp"

namespace cti::config {
namespace {

struct FeedsCase {
  std::string yaml;
  // Errors are matched as substrings, so a case names only the part of the message it cares about.
  std::vector<std::string> urls; // when `error` is empty
  std::string error;             // a part of the expected error
};

TEST(ParseFeeds, ReadsTheListStrictly) {
  // A bare "feeds:" gives an empty list, while "feeds: ~" is a type error. Both null, yet the
  // parser tells an empty value from an explicit "~".
  const std::vector<FeedsCase> cases{
      {"feeds:\n  - https://a.example/feed\n  - https://b.example/rss\n",
       {"https://a.example/feed", "https://b.example/rss"},
       ""},
      {"feeds: []\n", {}, ""},
      {"feeds:\n", {}, ""},
      {"title: mine\nfeeds: [x, 'y']\n", {"x", "y"}, ""},
      {"", {}, "missing field `feeds`"},
      {"# nothing here\n", {}, "missing field `feeds`"},
      {"title: mine\n", {}, "missing field `feeds` at line 1 column 1"},
      {"- a\n- b\n", {}, "invalid type: sequence, expected struct Feeds"},
      {"just text\n", {}, "invalid type: string \"just text\", expected struct Feeds"},
      {"feeds: x\n", {}, "feeds: invalid type: string \"x\", expected a sequence at line 1 column 8"},
      {"feeds: ~\n", {}, "feeds: invalid type: null, expected a sequence"},
      {"feeds: {a: 1}\n", {}, "feeds: invalid type: map, expected a sequence"},
      {"feeds: [a, [b]]\n", {}, "feeds[1]: invalid type: sequence, expected a string"},
      {"feeds: [a, ~]\n", {}, "feeds[1]: invalid type: null, expected a string"},
      {"feeds: [a]\nfeeds: [b]\n", {}, "duplicate field `feeds` at line 2 column 1"},
      {"feeds: [a\n", {}, "end of sequence flow not found"},
      {"feeds: [a]\n---\nfeeds: [b]\n", {}, "more than one document"},
      {"feeds: [\"\xFF\"]\n", {}, "invalid UTF-8"},
  };
  for (const FeedsCase& c : cases) {
    const auto feeds = parse_feeds(c.yaml);
    if (c.error.empty()) {
      ASSERT_TRUE(feeds) << c.yaml << " -> " << feeds.error().message;
      EXPECT_EQ(feeds->feeds, c.urls) << c.yaml;
    } else {
      ASSERT_FALSE(feeds) << c.yaml;
      EXPECT_NE(feeds.error().message.find(c.error), std::string::npos) << c.yaml << " -> " << feeds.error().message;
    }
  }
}

TEST(ReadFeedsFile, TellsAnOpenFailureFromAParseFailure) {
  test::TempDir dir;
  const auto missing = read_feeds_file(dir.path() / "nope.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot open '" + (dir.path() / "nope.yaml").string() + "': No such file or directory");

  // A folder opens as a failure too, but its reason text differs by platform, so only the prefix
  // is checked.
  const auto folder = read_feeds_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("cannot open"), std::string::npos);
}

// A byte-order mark is no part of the document: the positions that tell "~" from an empty value
// count from after it.
TEST(ReadFeedsFile, SkipsALeadingByteOrderMark) {
  test::TempDir dir;
  const auto write = [&](const std::string& yaml) {
    std::ofstream(dir.path() / "feeds.yaml", std::ios::trunc) << "\xEF\xBB\xBF" << yaml;
    return read_feeds_file(dir.path() / "feeds.yaml");
  };
  const auto listed = write("feeds:\n  - https://a.example/feed\n");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->feeds, std::vector<std::string>{"https://a.example/feed"});
  const auto null = write("feeds: ~\n");
  // With the byte-order mark skipped, "~" is still recognised as an explicit null rather than an
  // empty value.
  ASSERT_FALSE(null);
  EXPECT_NE(null.error().message.find("feeds: invalid type: null"), std::string::npos) << null.error().message;
}

TEST(DedupExact, KeepsTheFirstOfIdenticalTexts) {
  EXPECT_EQ(dedup_exact({"https://a/x", "https://a/x", "HTTPS://A/x", "https://a/x", "https://a/x "}),
            (std::vector<std::string>{"https://a/x", "HTTPS://A/x", "https://a/x "}));
}

} // namespace
} // namespace cti::config
