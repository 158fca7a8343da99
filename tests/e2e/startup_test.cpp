/*
 * Checks what a program run does before and around its command. It covers where the store is
 * created and with which schema, which files and variables are read and in what order, how config
 * errors end a run, and how the VT key is stored. Each test has a sandbox and a separate working
 * folder, so paths taken relative to the working folder can be told from those in the sandbox.
 * stored_vt_key reads the sandbox's key store in this test process after pointing the config home
 * at the sandbox.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <sys/stat.h>

#include "db/db.hpp"
#include "keystore/secrets.hpp"
#include "sandbox.hpp"
#include "seed.hpp"

namespace fs = std::filesystem;

namespace cti::test {
namespace {

// Printed only when no sources file could be used; the sources test checks that it appears exactly
// then.
const std::string k_no_sources = "[sources] no sources.yaml found or all failed to parse; using empty meta\n";

// Leaves out SQLite's own names and the reference tables and their indexes, so the counts cover
// the main schema alone.
std::set<std::string> main_schema_names(const fs::path& db_path, std::string_view type) {
  auto db = db::Db::open(db_path.string());
  EXPECT_TRUE(db) << db_path;
  auto stmt = db->prepare(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'ref_%' "
      "AND name NOT LIKE 'idx_ref_%'");
  EXPECT_TRUE(stmt->bind(1, type));
  std::set<std::string> names;
  while (*stmt->step()) {
    names.insert(*stmt->get_text(0));
  }
  return names;
}

// A line counts when it begins with prefix; a last line without a newline is checked too.
std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      ++count;
    }
    const auto end = text.find('\n', pos);
    // Moves to the start of the next line, or past the end after the last one.
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

class Startup : public ::testing::Test {
protected:
  // The sandbox's key store, read in-process with the sandbox user's master key.
  std::optional<std::string> stored_vt_key() const {
    ::setenv("XDG_CONFIG_HOME", (box_.dir() / "home" / ".config").c_str(), 1);
    ::unsetenv("VT_API_KEY");
    return keystore::get_virustotal_key({}, box_.dir() / "config" / "secrets.json");
  }

  Sandbox box_{{.attack_map_noted = false}};
  // A working folder apart from the sandbox, so files made relative to it can be told from those
  // beside the program.
  TempDir work_;
};

// Run from work_, the store must appear at the sandbox's path and not in the working folder.
TEST_F(Startup, FreshRunCreatesTheDatabaseBesideTheProgram) {
  const RunResult run = box_.run({"stats"}, {}, work_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(work_.path() / "ti.db"));
  ASSERT_TRUE(fs::exists(box_.db_path()));

  EXPECT_EQ(main_schema_names(box_.db_path(), "table").size(), 15u);
  // The specified 24, and the four time indexes of the store's day windows.
  EXPECT_EQ(main_schema_names(box_.db_path(), "index").size(), 28u);
  auto db = db::Db::open(box_.db_path().string());
  EXPECT_EQ(db->query_row("PRAGMA journal_mode", [](db::Stmt& s) { return s.get_text(0); }), "wal");

  // Without a packs folder exactly one skip line appears; the sandbox's sources file keeps any
  // [sources] line away.
  EXPECT_EQ(count_lines_starting(run.err, "reference packs skipped: "), 1u) << run.err;
  EXPECT_EQ(run.err.find("[sources]"), std::string::npos) << run.err;
}

TEST_F(Startup, DeletingAnItemRemovesItsRowsInEveryChildTable) {
  ASSERT_EQ(box_.run({"stats"}).exit_code, 0);
  auto db = db::Db::open(box_.db_path().string());
  // Adds item 1 with a row in each child table; deleting the item must leave every child table
  // empty.
  ASSERT_TRUE(db->exec(k_item_with_every_child_row));
  ASSERT_TRUE(db->exec("DELETE FROM items WHERE id = 1"));
  for (std::string_view child : k_item_child_tables) {
    EXPECT_EQ(db->query_row("SELECT count(*) FROM " + std::string(child), [](db::Stmt& s) { return s.get_int(0); }), 0)
        << child;
  }
}

TEST_F(Startup, CorvaneTiDbIsTakenRelativeToTheWorkingFolder) {
  // Both --db and CORVANE_TI_DB are given. The variable wins and is resolved against the working
  // folder, and --db's file is never made.
  const RunResult run = box_.run({"--db", "other.db", "stats"}, {{"CORVANE_TI_DB", "rel.db"}}, work_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(work_.path() / "rel.db"));
  EXPECT_FALSE(fs::exists(box_.dir() / "other.db"));
  EXPECT_FALSE(fs::exists(box_.db_path()));

  // An empty value counts as unset.
  EXPECT_EQ(box_.run({"stats"}, {{"CORVANE_TI_DB", ""}}, work_.path()).exit_code, 0);
  EXPECT_TRUE(fs::exists(box_.db_path()));
}

TEST_F(Startup, BrokenFeedsFileInConfigEndsEveryRun) {
  box_.write_file("config/feeds.yaml", "feeds: just-one-url\n");
  const fs::path good = work_.path() / "good.yaml";
  std::ofstream(good) << "feeds: [https://a.example/feed]\n";

  // A broken config/feeds.yaml ends the run even when --feeds names a good file, and nothing is
  // printed to standard output.
  const RunResult run = box_.run({"--feeds", good.string(), "stats"}, {}, work_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: feeds: invalid type: string \"just-one-url\", expected a sequence"), std::string::npos)
      << run.err;

  // Without the config folder's file the option's file is read, relative to the working folder.
  fs::remove(box_.dir() / "config" / "feeds.yaml");
  EXPECT_EQ(box_.run({"--feeds", "good.yaml", "stats"}, {}, work_.path()).exit_code, 0);
  // With neither file, "feeds.yaml" is looked up in the working folder, and its absence ends the
  // run.
  const RunResult missing = box_.run({"stats"}, {}, work_.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Error: cannot open 'feeds.yaml': No such file or directory"), std::string::npos)
      << missing.err;
}

// Without config/attack_map.yaml, the working folder's map is read. Once the config file exists,
// its parse error ends the run even though the working folder holds a good map.
TEST_F(Startup, AttackMapIsRequiredFromConfigOrTheWorkingFolder) {
  fs::remove(box_.dir() / "config" / "attack_map.yaml");
  const RunResult run = box_.run({"stats"}, {}, work_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: failed to read attack map yaml at 'attack_map.yaml'\n\nCaused by:\n"
                         "    No such file or directory\n"),
            std::string::npos)
      << run.err;

  std::ofstream(work_.path() / "attack_map.yaml") << "- {technique_id: T1, technique_name: N, phrases: [x]}\n";
  EXPECT_EQ(box_.run({"stats"}, {}, work_.path()).exit_code, 0);

  box_.write_file("config/attack_map.yaml", "- {technique_id: T1}\n");
  const RunResult broken = box_.run({"list"}, {}, work_.path());
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("Error: failed to parse attack_map.yaml\n\nCaused by:\n    [0]: missing field"),
            std::string::npos)
      << broken.err;
}

// A map accepted once is not parsed again, yet any change to it is: even one that keeps its size
// and modification time. Without a cache folder to note it in, every run parses the map.
TEST_F(Startup, AnAcceptedAttackMapIsCheckedAgainOnceItChanges) {
  const fs::path map = box_.dir() / "config" / "attack_map.yaml";
  const std::string good = "- {technique_id: T1, technique_name: N, phrases: [x]}\n";
  const std::string broken = "- {technique_id: T1, technique_name: N, phrase_: [x]}\n";
  // Same size, so only the content can reveal the change.
  ASSERT_EQ(good.size(), broken.size());
  box_.write_file("config/attack_map.yaml", good);
  const auto written = fs::last_write_time(map);
  ASSERT_EQ(box_.run({"stats"}, {}, work_.path()).exit_code, 0);
  // The second run starts with the map already accepted.
  ASSERT_EQ(box_.run({"stats"}, {}, work_.path()).exit_code, 0);

  box_.write_file("config/attack_map.yaml", broken);
  // Putting back the old modification time leaves the content as the only difference.
  fs::last_write_time(map, written);
  const RunResult changed = box_.run({"stats"}, {}, work_.path());
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_NE(changed.err.find("Error: failed to parse attack_map.yaml\n\nCaused by:\n    [0]: missing field `phrases`"),
            std::string::npos)
      << changed.err;

  box_.write_file("config/attack_map.yaml", good);
  EXPECT_EQ(box_.run({"stats"}, {}, work_.path()).exit_code, 0);

  // A file where the cache folder would be: nothing can be noted, and the runs go on as before.
  box_.write_file("no-cache", "");
  const std::map<std::string, std::string> no_cache{{"XDG_CACHE_HOME", (box_.dir() / "no-cache").string()}};
  const RunResult without = box_.run({"stats"}, no_cache, work_.path());
  EXPECT_EQ(without.exit_code, 0) << without.err;
  // Standard error matches a run that has its cache, so failing to note the map prints nothing
  // extra.
  EXPECT_EQ(without.err, box_.run({"stats"}, {}, work_.path()).err);
  box_.write_file("config/attack_map.yaml", broken);
  // With nothing noted, the broken map is still caught on the next run.
  EXPECT_EQ(box_.run({"stats"}, no_cache, work_.path()).exit_code, 1);
}

TEST_F(Startup, DotenvReachesTheKeyStoreButNotTheDatabasePath) {
  std::ofstream(work_.path() / ".env") << "CORVANE_TI_DB=envdb.db\nVT_API_KEY=k2\n";
  fs::create_directories(work_.path() / "sub");
  // The .env sits in the parent of the working folder and is still found. Its key reaches the key
  // store, while its CORVANE_TI_DB is ignored and the store stays at the default path.
  const RunResult run = box_.run({"stats"}, {}, work_.path() / "sub");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(box_.db_path()));
  EXPECT_FALSE(fs::exists(work_.path() / "envdb.db"));
  EXPECT_FALSE(fs::exists(work_.path() / "sub" / "envdb.db"));
  EXPECT_EQ(stored_vt_key(), "k2");
}

TEST_F(Startup, KeyFromTheEnvironmentIsStoredTrimmedAndProtected) {
  // A '-' never occurs in Base64, so the key cannot turn up in a sealed value by chance.
  const RunResult run = box_.run({"stats"}, {{"VT_API_KEY", "  k1-key  "}});
  EXPECT_EQ(run.exit_code, 0) << run.err;

  const fs::path file = box_.dir() / "config" / "secrets.json";
  const std::string text = read_text(file);
  // Only the shape is matched: a non-empty sealed value for the VT key, a null second key and
  // version 1.
  static const std::regex layout(R"(\{\n  "vt_api_key": "[^"\n]+",\n  "urlhaus_api_key": null,\n  "ver": 1\n\})");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_EQ(text.find("k1-key"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The surrounding spaces are gone from the stored key.
  EXPECT_EQ(stored_vt_key(), "k1-key");
}

TEST_F(Startup, SourcesAreOptionalAndReportedWhenUnusable) {
  std::ofstream(work_.path() / "mine.yaml") << "meta: [";
  // A --sources file that fails to parse is reported once and the run goes on; the no-sources line
  // does not appear.
  const RunResult broken = box_.run({"--sources", "mine.yaml", "stats"}, {}, work_.path());
  EXPECT_EQ(broken.exit_code, 0) << broken.err;
  EXPECT_EQ(count_lines_starting(broken.err, "[sources] parse error in mine.yaml: "), 1u) << broken.err;
  EXPECT_EQ(broken.err.find(k_no_sources), std::string::npos);

  fs::remove(box_.dir() / "config" / "sources.yaml");
  // With no sources file at all, the no-sources message is the only [sources] line.
  const RunResult none = box_.run({"stats"}, {}, work_.path());
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(count_lines_starting(none.err, "[sources] "), 1u) << none.err;
  EXPECT_NE(none.err.find(k_no_sources), std::string::npos) << none.err;

  // A sources.yml in the sandbox folder is accepted as well, and nothing about sources is printed.
  box_.write_file("sources.yml", "meta: {}\n");
  EXPECT_EQ(box_.run({"stats"}, {}, work_.path()).err.find("[sources]"), std::string::npos);
}

TEST_F(Startup, ReferenceFolderVariableIsReadBeforeDotenv) {
  const std::string missing = (work_.path() / "no-packs").string();
  const RunResult run = box_.run({"--timeout", "0", "stats"}, {{"CORVANE_TI_REFERENCE_DIR", missing}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A variable naming a missing folder only skips the packs, and the message names the variable
  // and the path.
  EXPECT_NE(run.err.find("reference packs skipped: CORVANE_TI_REFERENCE_DIR not found: " + missing + "\n"),
            std::string::npos)
      << run.err;

  std::ofstream(work_.path() / ".env") << "CORVANE_TI_REFERENCE_DIR=" << missing << "\n";
  // The same value set through .env gives the default-folder message, so the variable is not taken
  // from .env for the packs.
  const RunResult from_env = box_.run({"stats"}, {}, work_.path());
  EXPECT_NE(from_env.err.find("reference packs skipped: Reference directory not found: "), std::string::npos)
      << from_env.err;
}

// ".env" is loaded before any thread starts: the feed commands load the HTTP library on a thread
// of their own, which reads the environment as it starts. A library preloaded into the program
// notes every variable set while it has more than one thread.
TEST_F(Startup, DotenvIsLoadedBeforeAnyThreadStarts) {
  std::ofstream(work_.path() / ".env") << "CTI_FROM_DOTENV=1\n";
  std::ofstream(work_.path() / "empty.yaml") << "feeds: []\n";
  const fs::path log = work_.path() / "set-with-threads.log";
  // The .env sets a variable, so loading it is among the calls the preloaded library watches.
  const RunResult run = box_.run({"ingest", "--feeds", "empty.yaml", "--sources", "none.yaml"},
                                 {{"LD_PRELOAD", CTI_SETENV_WATCH},
                                  {"CTI_SETENV_WATCH_LOG", log.string()},
                                  // An instrumented build's runtime would refuse to come second.
                                  {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                 work_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string noted;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    noted += line + "\n";
  }
  // Each line would be a variable set while a second thread ran, so an empty log shows .env was
  // applied first.
  EXPECT_EQ(noted, "") << "set while another thread ran";
}

TEST_F(Startup, DispatcherConfirmsOnlyAfterTheBodySucceeded) {
  // A failing command prints nothing on standard output; the confirmation comes only when the
  // command succeeded.
  const RunResult missing_item = box_.run({"add-tag", "--item-url", "https://s/1", "--name", "APT1"});
  EXPECT_EQ(missing_item.exit_code, 1);
  EXPECT_EQ(missing_item.out, "");

  auto db = db::Db::open(box_.db_path().string());
  ASSERT_TRUE(db->exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')"));
  // The name keeps its space, and the kind given appears in the confirmation.
  const RunResult tagged = box_.run({"add-tag", "--item-url", "https://s/1", "--name", "APT 1", "--kind", "actor"});
  EXPECT_EQ(tagged.exit_code, 0) << tagged.err;
  EXPECT_EQ(tagged.out, "[+] Tagged item with APT 1 (actor)\n");

  const RunResult reset = box_.run({"reset-db"});
  EXPECT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(reset.out, "[+] Database reset (all data removed).\n");
}

} // namespace
} // namespace cti::test
