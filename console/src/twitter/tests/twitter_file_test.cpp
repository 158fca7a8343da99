/*
 * Tests the reading of the X settings YAML and the choice of the bearer token. Table-driven cases
 * feed YAML text to `parse_twitter_file` and compare the whole `TwitterFile`, so they check both
 * the keys that are kept and the ones that are left absent. Other tests cover parse failures, a
 * missing file, the example file in the source tree, the token's order of precedence and its
 * refusal of header-breaking characters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "twitter/twitter_file.hpp"

namespace cti::twitter {
namespace {

// Builds an expected value by letting `set` fill in fields of a default `TwitterFile`, so every
// field it leaves alone must stay absent or empty.
TwitterFile make(const std::function<void(TwitterFile&)>& set) {
  TwitterFile file;
  set(file);
  return file;
}

TEST(TwitterFile, ReadsTheKeysOfTheRightKindAndDropsTheRest) {
  const struct {
    std::string yaml;
    TwitterFile expected;
  } cases[] = {
      {"hashtags: [cti, 5, {a: b}, \"7\", !foo apt, ~, true, 1.5, [x]]\naccounts: [acct]\nusers: [u1, !!str 9]\n",
       make([](TwitterFile& f) {
         // Only text elements are kept. 5, the mapping, ~, true, 1.5 and [x] are dropped, while
         // quoted "7", `!foo apt` (the tag is looked through) and `!!str 9` are text.
         f.hashtags = {"cti", "7", "apt"};
         f.accounts = {"acct"};
         f.users = {"u1", "9"};
       })},
      {"hashtags: cti\naccounts: {a: b}\nusers:\n", {}},
      {"lang: fr\nbearer: !secret tok\nmax_results: 300\nexclude_retweets: false\nexclude_replies: True\n",
       make([](TwitterFile& f) {
         f.lang = "fr";
         // 300 does not fit the one-byte setting and is read as 255. `True` counts as a boolean,
         // and the `!secret` tag is looked through.
         f.max_results = 255;
         f.bearer = "tok";
         f.exclude_retweets = false;
         f.exclude_replies = true;
       })},
      {"lang: 5\nbearer: 123\nmax_results: \"30\"\nexclude_retweets: \"false\"\nexclude_replies: yes\n", {}},
      {"max_results: 1\n", make([](TwitterFile& f) { f.max_results = 1; })},
      {"max_results: 0x10\n", make([](TwitterFile& f) { f.max_results = 16; })},
      {"max_results: !!int 20\n", make([](TwitterFile& f) { f.max_results = 20; })},
      {"max_results: 255\n", make([](TwitterFile& f) { f.max_results = 255; })},
      {"max_results: 256\n", make([](TwitterFile& f) { f.max_results = 255; })},
      {"max_results: 99999999999999999999999\n", {}},
      {"max_results: -1\n", {}},
      {"max_results: 1.5\n", {}},
      {"max_results:\n", {}},
      {"- hashtags\n- [cti]\n", {}},
      {"just text\n", {}},
      {"", {}},
      {"# only a comment\n", {}},
      {"other: 1\nhashtags: [a]\n5: [b]\n", make([](TwitterFile& f) { f.hashtags = {"a"}; })},
  };
  // The remaining cases show what stays absent: quoted numbers and booleans, `yes`, hex read as
  // 16, 256 read as 255, numbers beyond 64 bits, negatives, floats, empty values, a top level that
  // is not a mapping, and keys that are not text.
  for (const auto& c : cases) {
    const auto file = parse_twitter_file(c.yaml);
    ASSERT_TRUE(file) << c.yaml << ": " << file.error().message;
    EXPECT_EQ(*file, c.expected) << c.yaml;
  }
}

TEST(TwitterFile, FailsOnBrokenYamlAndRepeatedKeys) {
  // A YAML error, a top-level key given twice and a second document each fail the whole parse.
  for (const char* yaml : {"hashtags: [cti\n", "users: [a]\nusers: [b]\n", "a: 1\n---\nb: 2\n"}) {
    EXPECT_FALSE(parse_twitter_file(yaml)) << yaml;
  }
  const auto missing = read_twitter_file("no/such/twitter.yaml");
  ASSERT_FALSE(missing);
  // A missing file fails, and its message carries the path exactly as it was given.
  EXPECT_EQ(missing.error().message, "read no/such/twitter.yaml");
}

TEST(TwitterFile, ShippedExampleSetsEveryKeyButTheToken) {
  // Reads config/twitter.yaml from the source tree; its `bearer` must stay absent, so the example
  // carries no token.
  const auto file = read_twitter_file(std::string(CTI_SOURCE_DIR) + "/config/twitter.yaml");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, (TwitterFile{.hashtags = {"threatintel", "ransomware"},
                                .accounts = {"CISAgov"},
                                .users = {"CISAgov"},
                                .lang = "en",
                                .max_results = 50,
                                .bearer = std::nullopt,
                                .exclude_retweets = true,
                                .exclude_replies = true}));
}

TEST(TwitterBearer, OptionThenFileThenEnvironment) {
  const struct {
    std::optional<std::string> option;
    std::optional<std::string> file;
    std::optional<std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {"cli", "yaml", "env", "cli"},         {"", "yaml", "env", ""},
      {std::nullopt, "yaml", "env", "yaml"}, {std::nullopt, std::nullopt, "env", "env"},
      {std::nullopt, std::nullopt, "", ""},  {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TwitterFile file;
    file.bearer = c.file;
    const auto settled = settle_bearer(c.option, file, c.env);
    // A failed result is turned into nullopt so that it compares with the case that has no token
    // at all.
    EXPECT_EQ(settled ? std::optional<std::string>(*settled) : std::nullopt, c.expected) << c.option.value_or("<none>");
  }
}

TEST(TwitterBearer, SettledTokenMustExistAndFitOneHeaderLine) {
  TwitterFile file;
  const auto none = settle_bearer(std::nullopt, file, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Twitter Bearer token not provided");

  // A lone LF, a CR LF followed by a header of its own, and an embedded NUL are each refused. The
  // third string is built with length 3 so the NUL is not cut off.
  for (const std::string& bad : {std::string("tok\n"), std::string("a\r\nX-Evil: 1"), std::string("a\0b", 3)}) {
    file.bearer = bad;
    EXPECT_FALSE(settle_bearer(std::nullopt, file, std::nullopt)) << bad;
  }
  file.bearer = "tok";
  EXPECT_EQ(settle_bearer(std::nullopt, file, std::nullopt), "tok");
}

} // namespace
} // namespace cti::twitter
