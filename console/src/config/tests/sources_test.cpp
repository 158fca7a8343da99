/*
 * Tests the strict sources reader, the candidate search of load_sources_meta and its messages, and
 * the host and confidence normalisation. The LoadSourcesMeta fixture builds an "app" base folder
 * in a temporary directory, where each valid file names itself as the publisher, so a test can see
 * which candidate was picked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "config/sources.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::config {
namespace {

TEST(ParseSources, ReadsTheMetaMapStrictly) {
  struct Case {
    std::string yaml;
    std::size_t entries; // when `error` is empty
    std::string error;
  };
  // Unknown fields such as "other" are accepted, and a null publisher or country parses.
  const std::vector<Case> cases{
      {"meta:\n  a.example:\n    publisher: A\n  b.example: {country: DE}\n", 2, ""},
      {"meta: {}\n", 0, ""},
      {"meta:\n", 0, ""},
      {"meta:\n  a.example:\n", 1, ""},
      {"meta:\n  a.example: {publisher: ~, country: null, other: [1]}\n", 1, ""},
      {"", 0, "missing field `meta`"},
      {"feeds: []\n", 0, "missing field `meta`"},
      {"[]\n", 0, "invalid type: sequence, expected struct Sources"},
      {"meta: ~\n", 0, "meta: invalid type: null, expected a map"},
      {"meta: [a]\n", 0, "meta: invalid type: sequence, expected a map"},
      {"meta:\n  a.example: text\n", 0, "meta.a.example: invalid type: string \"text\", expected struct SourceMeta"},
      {"meta:\n  a.example: [x]\n", 0, "expected struct SourceMeta"},
      {"meta:\n  a.example: {publisher: P, publisher: Q}\n", 0, "meta.a.example: duplicate field `publisher`"},
      {"meta:\n  a.example: {}\n  a.example: {}\n", 0, "meta: duplicate entry with key \"a.example\" at line 3"},
      {"meta:\n  a.example: {country: [x]}\n", 0, "meta.a.example.country: invalid type: sequence, expected a string"},
      {"meta: {}\nmeta: {}\n", 0, "duplicate field `meta`"},
  };
  for (const Case& c : cases) {
    const auto sources = parse_sources(c.yaml);
    if (c.error.empty()) {
      ASSERT_TRUE(sources) << c.yaml << " -> " << sources.error().message;
      EXPECT_EQ(sources->meta.size(), c.entries) << c.yaml;
    } else {
      ASSERT_FALSE(sources) << c.yaml;
      EXPECT_NE(sources.error().message.find(c.error), std::string::npos)
          << c.yaml << " -> " << sources.error().message;
    }
  }

  const auto full = parse_sources("meta:\n  a.example: {publisher: A, country: US, confidence: ' hi '}\n");
  ASSERT_TRUE(full);
  const SourceMeta& meta = full->meta.at("a.example");
  EXPECT_EQ(meta.publisher, "A");
  EXPECT_EQ(meta.country, "US");
  // Parsing keeps the raw text, spaces included; turning it into a confidence word is left to
  // normalize_source_map.
  EXPECT_EQ(meta.confidence, " hi "); // normalised only at start-up
}

// A base folder with candidate files; each valid file names itself as the publisher of x.example.
class LoadSourcesMeta : public ::testing::Test {
protected:
  void put(const fs::path& relative, bool valid) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    // An invalid file is an unclosed flow sequence, so it opens but fails to parse.
    std::ofstream(path) << (valid ? "meta:\n  x.example: {publisher: '" + relative.string() + "'}\n" : "meta: [");
  }

  // The publisher picked and the messages written.
  std::pair<std::string, std::string> load(const fs::path& given) {
    std::ostringstream err;
    const SourceMap map = load_sources_meta(given, base(), err);
    const auto found = map.find("x.example");
    return {found == map.end() ? "" : found->second.publisher.value_or(""), err.str()};
  }

  // Candidates outside "app" can only be reached as the given path.
  fs::path base() const { return dir_.path() / "app"; }

  using Outcome = std::pair<std::string, std::string>;

  test::TempDir dir_;
};

TEST_F(LoadSourcesMeta, GivenPathComesFirstWhenItExists) {
  put("mine.yaml", true);
  put("app/config/sources.yaml", true);
  EXPECT_EQ(load(dir_.path() / "mine.yaml"), Outcome("mine.yaml", ""));
  // A given path that does not exist is skipped silently and the base candidates take over.
  EXPECT_EQ(load(dir_.path() / "missing.yaml").first, "app/config/sources.yaml");
  EXPECT_EQ(load("").first, "app/config/sources.yaml");
}

TEST_F(LoadSourcesMeta, ParseFailuresAreReportedAndTheSearchGoesOn) {
  put("mine.yaml", false);
  put("app/config/sources.yaml", false);
  put("app/config/sources.yml", true);
  const auto [publisher, err] = load(dir_.path() / "mine.yaml");
  EXPECT_EQ(publisher, "app/config/sources.yml");
  const std::string first = "[sources] parse error in " + (dir_.path() / "mine.yaml").string() + ": ";
  const std::string second = "[sources] parse error in " + (base() / "config" / "sources.yaml").string() + ": ";
  ASSERT_EQ(err.rfind(first, 0), 0u) << err;
  EXPECT_NE(err.find("\n" + second), std::string::npos) << err;
  // Exactly two messages appear, one per failed file, and no "none found" line, because a later
  // candidate parsed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST_F(LoadSourcesMeta, FilesBesideTheExecutableComeLast) {
  put("app/sources.yml", true);
  // The relative "sources.yaml" is not found from the working folder, so only base candidates
  // count. A later test shows ".yaml" beating ".yml" in the same folder.
  EXPECT_EQ(load("sources.yaml"), Outcome("app/sources.yml", ""));
  put("app/sources.yaml", true);
  EXPECT_EQ(load("sources.yaml").first, "app/sources.yaml");
}

TEST_F(LoadSourcesMeta, NothingUsableGivesAnEmptyMapAndOneLine) {
  const std::string none = "[sources] no sources.yaml found or all failed to parse; using empty meta\n";
  EXPECT_EQ(load("sources.yaml"), Outcome("", none));

  put("app/sources.yaml", false);
  const auto [publisher, err] = load("");
  EXPECT_EQ(publisher, "");
  EXPECT_EQ(err.rfind("[sources] parse error in ", 0), 0u);
  // When every candidate fails, each parse error comes first and the "none found" line comes last.
  EXPECT_TRUE(err.ends_with("\n" + none)) << err;
}

TEST_F(LoadSourcesMeta, AnEmptyMetaMappingIsAResultWithoutMessages) {
  fs::create_directories(base() / "config");
  std::ofstream(base() / "config" / "sources.yaml") << "meta: {}\n";
  put("app/sources.yaml", true);
  // The empty map in config/sources.yaml ends the search, so the valid file beside the executable
  // is never read.
  EXPECT_EQ(load(""), Outcome("", ""));
}

TEST(NormalizeHost, TrimsLowersAndDropsEveryLeadingWww) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"  WWW.Example.COM \t", "example.com"},
           {"www.www.example.com", "example.com"},
           {"example.com", "example.com"},
           {"wwwexample.com", "wwwexample.com"},
           {"sub.www.example.com", "sub.www.example.com"},
           {"www.", ""},
       }) {
    EXPECT_EQ(normalize_host(in), out) << in;
  }
}

TEST(ConfidenceWord, MapsTheKnownWords) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"hi", "High"},
                                                                                {" HIGH ", "High"},
                                                                                {"High", "High"},
                                                                                {"lo", "Low"},
                                                                                {"\tLoW\n", "Low"},
                                                                                {"medium", "Medium"},
                                                                                {"", "Medium"},
                                                                                {"highest", "Medium"},
                                                                                {"h i", "Medium"}}) {
    EXPECT_EQ(confidence_word(in), out) << in;
  }
}

TEST(NormalizeSourceMap, NormalisesKeysAndConfidence) {
  SourceMap map{
      {" WWW.A.example ", SourceMeta{"A", "US", " hi "}},
      {"b.example", SourceMeta{"B", std::nullopt, std::nullopt}},
      {"www.www.c.example", SourceMeta{"C1", std::nullopt, "LOW"}},
      {"C.example", SourceMeta{"C2", std::nullopt, "low"}},
  };
  const SourceMap out = normalize_source_map(std::move(map));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.at("a.example").publisher, "A");
  EXPECT_EQ(out.at("a.example").country, "US");
  EXPECT_EQ(out.at("a.example").confidence, "High");
  EXPECT_EQ(out.at("b.example").confidence, std::nullopt);
  EXPECT_EQ(out.at("c.example").confidence, "Low");
}

} // namespace
} // namespace cti::config
