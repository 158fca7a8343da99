/*
 * Checks the run-input helpers. dedup_feeds drops exact repeats and then URLs whose host and path
 * repeat an earlier one, and report_dedup prints the counts and lists to the error stream.
 * read_run_sources reads per-host source metadata from YAML and returns an empty map for any file
 * it cannot use. In the first test, a different scheme, port, query, fragment or host case still
 * counts as the same host and path, but a trailing slash does not. Strings that are not URLs are
 * dropped only as exact repeats.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ingest/run_inputs.hpp"
#include "sandbox.hpp"

namespace cti::ingest {
namespace {

using Urls = std::vector<std::string>;

TEST(DedupFeeds, ExactRepeatsThenHostAndPathRepeats) {
  const DedupedFeeds feeds = dedup_feeds({
      "https://a.example/feed",
      "https://a.example/feed",
      "https://a.example/feed",
      "http://A.EXAMPLE:8080/feed?x=1#top", // same host and path
      "https://user@a.example/feed/",       // another path
      "not a url",
      "not a url",
      "also not a url",
      "https://b.example/feed",
  });
  // Survivors keep their first-seen order, and strings that are not URLs stay in the list.
  EXPECT_EQ(feeds.urls, (Urls{"https://a.example/feed", "https://user@a.example/feed/", "not a url", "also not a url",
                              "https://b.example/feed"}));
  // Every dropped copy is listed, so three equal feeds give two entries here.
  EXPECT_EQ(feeds.exact_repeats, (Urls{"https://a.example/feed", "https://a.example/feed", "not a url"}));
  EXPECT_EQ(feeds.host_path_repeats, (Urls{"http://A.EXAMPLE:8080/feed?x=1#top"}));
}

TEST(ReportDedup, LoadedLineAndOneListPerPass) {
  // The lambda also checks that nothing reaches the output stream.
  const auto report = [](const DedupedFeeds& feeds) {
    std::ostringstream out, err;
    Lines lines(out, err);
    report_dedup(feeds, lines);
    EXPECT_EQ(out.str(), "");
    return err.str();
  };
  EXPECT_EQ(report({}), "[feeds] loaded: 0 unique | dropped exact dupes: 0 | dropped host/path dupes: 0\n");
  // The braces fill urls, exact_repeats and host_path_repeats in that order. The counts are the
  // sizes of those lists, and a list's heading appears only when it has entries, as the next case
  // shows.
  EXPECT_EQ(report({{"u1"}, {"a", "a"}, {"b", "c"}}),
            "[feeds] loaded: 1 unique | dropped exact dupes: 2 | dropped host/path dupes: 2\n"
            "[feeds] exact duplicates removed:\n  - a\n  - a\n"
            "[feeds] host/path duplicates removed:\n  - b\n  - c\n");
  EXPECT_EQ(report({{}, {}, {"b"}}), "[feeds] loaded: 0 unique | dropped exact dupes: 0 | dropped host/path dupes: 1\n"
                                     "[feeds] host/path duplicates removed:\n  - b\n");
}

TEST(ReadRunSources, AsWrittenOrEmpty) {
  test::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  // Keys and confidence words are used as written.
  const auto map = read_run_sources(write("s.yaml", "meta:\n  WWW.Example.COM: {publisher: P, confidence: ' HI '}\n"));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("WWW.Example.COM").confidence, " HI ");
  EXPECT_EQ(map.at("WWW.Example.COM").publisher, "P");

  // A path that does not exist, a meta that is not a map, an empty file and a directory each give
  // an empty map, not an error.
  EXPECT_TRUE(read_run_sources(dir.path() / "missing.yaml").empty());
  EXPECT_TRUE(read_run_sources(write("bad.yaml", "meta: [1, 2]\n")).empty());
  EXPECT_TRUE(read_run_sources(write("empty.yaml", "")).empty());
  EXPECT_TRUE(read_run_sources(dir.path()).empty()); // a folder cannot be read as a file
}

} // namespace
} // namespace cti::ingest
