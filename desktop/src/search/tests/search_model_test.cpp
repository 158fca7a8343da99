#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "search/search_model.hpp"

namespace cti::search {
namespace {

constexpr std::int64_t k_limit = 50;

// Waits for the search in flight and applies its outcome.
void settle_search(SearchState& search) { gui::settle({&search.job}); }

std::vector<std::int64_t> ids(const std::vector<Item>& items) {
  std::vector<std::int64_t> out;
  for (const Item& item : items) {
    out.push_back(item.id);
  }
  return out;
}

// 1: junk, URL with "Ransom", three IOCs holding "evil"; 2: "123" in its URL, text about
// ransomware, no publication time; 3: found only through an IOC value; 4: matches nothing.
constexpr std::string_view k_seed = R"sql(
  INSERT INTO items (source, source_url, item_url, title, published_at, is_junk)
    VALUES ('A', 'https://a/', 'https://a.example/Ransom-note', 'One', '2024-05-01T00:00:00Z', 1);
  INSERT INTO items (source, source_url, item_url, title, content)
    VALUES ('B', 'https://b/', 'https://b.example/123', NULL, 'A ransomware crew');
  INSERT INTO items (source, source_url, item_url, title, published_at, confidence, summary)
    VALUES ('C', 'https://c/', 'https://c.example/3', 'Three', '2024-05-03T00:00:00+02:00', 'High', 's');
  INSERT INTO items (source, source_url, item_url, published_at)
    VALUES ('D', 'https://d/', 'https://d.example/4', '2024-05-04T00:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES
    (1, 'domain', 'evil.example'), (1, 'domain', 'www.evil.example'), (1, 'url', 'http://evil.example/x'),
    (3, 'sha256', 'ABCDEF0999');
)sql";

TEST(SearchItems, MatchesUrlTextAndIocValuesNewestFirst) {
  gui::ShellOnFile on_file(k_seed);
  gui::Shell& shell = on_file.shell;
  const struct {
    const char* text;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"ransom", {1, 2}},          // URL of 1, text of 2; 2 has no time and comes last
      {"  RANSOM\t", {1, 2}},      // trimmed, ASCII case ignored
      {"evil", {1}},               // three matching IOCs, one row
      {"cdef09", {3}},             // only an IOC value matches
      {"1_3", {2}},                // "_" matches any one character
      {"example/%", {4, 3, 1, 2}}, // "%" any run
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    auto found = search_items(*shell.conn, c.text, 50);
    ASSERT_TRUE(found) << c.text << ": " << found.error().message;
    EXPECT_EQ(ids(*found), c.ids) << c.text;
  }
  auto found = search_items(*shell.conn, "cdef09", 50);
  ASSERT_EQ(found->size(), 1u);
  const Item& item = found->front();
  EXPECT_EQ(item.title, "Three");
  EXPECT_EQ(item.source, "C");
  EXPECT_EQ(item.item_url, "https://c.example/3");
  EXPECT_EQ(item.published_at, "2024-05-03T00:00:00+02:00"); // as stored
  EXPECT_EQ(item.confidence, "High");
  EXPECT_EQ(ids(*search_items(*shell.conn, "example", 2)), (std::vector<std::int64_t>{4, 3}));
}

// Only the columns the table shows are read: a value the table does not show, however it is
// stored, neither fails the search nor is carried with its results.
TEST(SearchItems, ReadsOnlyWhatTheTableShows) {
  gui::ShellOnFile on_file(R"sql(
    INSERT INTO items (source, source_url, item_url, title, author, content, summary, is_junk, published_at)
      VALUES ('A', 'https://a/', 'https://a.example/1', 'One', 7, CAST(x'C328' AS TEXT), x'00FF', NULL,
              '2024-05-01T00:00:00Z');
  )sql");
  auto found = search_items(*on_file.shell.conn, "a.example", 50);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(ids(*found), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(found->front().title, "One");
}

TEST(RunSearch, EntersSearchModeWhenItsOutcomeComesAndKeepsTheStatus) {
  gui::ShellOnFile on_file(k_seed);
  gui::Shell& shell = on_file.shell;
  SearchState search;
  shell.status_text = "older message";
  search.text = "  evil ";
  run_search(search, shell, k_limit);
  EXPECT_TRUE(search.job.running() && !search.active);
  settle_search(search);
  EXPECT_TRUE(search.active);
  EXPECT_EQ(ids(search.results), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(shell.status_text, "older message");

  // Nothing found is still a search.
  search.text = "nowhere";
  run_search(search, shell, k_limit);
  settle_search(search);
  EXPECT_TRUE(search.active);
  EXPECT_TRUE(search.results.empty());
}

// A search started while one runs stops that one, whose outcome is never shown; a blank text or
// leaving search mode drops it too.
TEST(RunSearch, ANewerSearchOrTheEndOfSearchModeStopsTheOneInFlight) {
  gui::ShellOnFile on_file(k_seed);
  gui::Shell& shell = on_file.shell;
  SearchState search;
  search.text = "evil";
  run_search(search, shell, k_limit);
  const auto first_stop = search.cancel;
  search.text = "ransom";
  run_search(search, shell, k_limit);
  EXPECT_TRUE(first_stop->load());
  settle_search(search);
  EXPECT_EQ(ids(search.results), (std::vector<std::int64_t>{1, 2}));

  for (const bool blank_text : {true, false}) {
    search.text = "evil";
    run_search(search, shell, k_limit);
    const auto stop = search.cancel;
    if (blank_text) {
      search.text = " ";
      run_search(search, shell, k_limit);
    } else {
      end_search(search);
    }
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(search.job.running() || search.active) << blank_text;
    EXPECT_TRUE(search.results.empty());
  }
}

// The text is bound, never part of the statement: quotes are plain characters, "%" and "_"
// stay wildcards, other scripts match as stored, and a pattern over the engine's length limit
// is a failure shown as such.
TEST(RunSearch, QuotesWildcardsAndOtherScriptsAsTyped) {
  gui::ShellOnFile on_file(R"sql(
    INSERT INTO items (source, source_url, item_url, content, published_at) VALUES
      ('A', 'https://a/', 'https://a.example/1', '100% sure: O''Brien said "hi"; a_b', '2024-05-01T00:00:00Z'),
      ('B', 'https://b/', 'https://b.example/2', 'هجوم فدية على الخوادم', '2024-05-02T00:00:00Z'),
      ('C', 'https://c/', 'https://c.example/3', '勒索软件攻击 ランサムウェア', '2024-05-03T00:00:00Z'),
      ('D', 'https://d/', 'https://d.example/4', 'axb 100x sure', '2024-05-04T00:00:00Z');
  )sql");
  gui::Shell& shell = on_file.shell;
  SearchState search;
  const struct {
    std::string text;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"O'Brien", {1}}, {"\"hi\"", {1}},   {"' OR 1=1 --", {}}, {"100%", {4, 1}},    {"a_b", {4, 1}},
      {"فدية", {2}},    {"ランサム", {3}}, {"勒索软件", {3}},   {"%", {4, 3, 2, 1}}, {std::string(5000, 'x'), {}},
  };
  for (const auto& c : cases) {
    search.text = c.text;
    run_search(search, shell, k_limit);
    settle_search(search);
    EXPECT_TRUE(search.active) << c.text.substr(0, 20);
    EXPECT_EQ(ids(search.results), c.ids) << c.text.substr(0, 20);
  }
  EXPECT_EQ(shell.status_text, std::nullopt);

  search.text = std::string(60000, 'x');
  run_search(search, shell, k_limit);
  settle_search(search);
  EXPECT_FALSE(search.active);
  EXPECT_EQ(shell.status_text, "Search failed: LIKE or GLOB pattern too complex");

  // A file deleted meanwhile is reported, not made again empty, and the table shows nothing
  // rather than the list read from it.
  std::filesystem::remove(shell.db_path);
  search.text = "sure";
  run_search(search, shell, k_limit);
  settle_search(search);
  EXPECT_TRUE(search.active && search.results.empty());
  EXPECT_EQ(shell.status_text, "Search failed: DB not found at " + shell.db_path.string());
  EXPECT_FALSE(std::filesystem::exists(shell.db_path));
}

// On a database without tables every query fails: a blank text ends search mode without one,
// a failed search ends it with its message.
TEST(RunSearch, ABlankTextOrAFailureEndsTheSearch) {
  const struct {
    const char* text;
    std::optional<std::string> status;
  } cases[] = {
      {" \t ", std::nullopt},
      {"evil", "Search failed: no such table: items"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / "ti.db";
    gui::Shell shell(path, *db::Db::open(path.string()), gui::legacy_dark());
    SearchState search;
    search.active = true;
    search.results.resize(1);
    search.text = c.text;
    run_search(search, shell, k_limit);
    settle_search(search);
    EXPECT_FALSE(search.active) << c.text;
    EXPECT_TRUE(search.results.empty()) << c.text;
    EXPECT_EQ(shell.status_text, c.status) << c.text;
  }
}

} // namespace
} // namespace cti::search
