/*
 * Checks the rule export in two parts: first the pure helpers (name sanitising, folder naming,
 * YARA de-duplication), then whole exports against a temporary database file. The RuleExport
 * fixture creates the schema and two items. Each test seeds artifact rows, runs run_rule_export
 * into one fixed folder and inspects the files and the opener's folders. The last two tests go
 * through export_rules and a shell instead, switching the working folder because the export folder
 * is relative, and polling the job slot until the outcome is applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "db/schema.hpp"
#include "gui/job_slot.hpp"
#include "gui/shell.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "rules/rule_export_model.hpp"
#include "sandbox.hpp"
#include "yara_compile.hpp"

namespace fs = std::filesystem;

namespace cti::rules {
namespace {

// Each case gives the stem expected with the fallback "yara_rule". The last case traces the cut: 1
// "x", 150 spaces and a two-byte "é" give 1 + 151 bytes (the "é" yields one "_", not two). The 100
// "y" bring it to 252 bytes, and the cut to 200 keeps 48 of them.
TEST(SanitizeRuleName, KeepsPortableCharactersAndFallsBack) {
  const std::string long_name(300, 'a');
  const struct {
    std::string name;
    std::string stem;
  } cases[] = {
      {"Emotet", "Emotet"},
      {"a b", "a_b"},
      {"sid:1000001", "sid_1000001"},
      {"../x", ".._x"},
      {"a\\b/c", "a_b_c"},
      {"_x-1.2_", "_x-1.2_"},
      {"Émotet", "_motet"},
      {"\xff\xfeok", "__ok"}, // ill-formed bytes are characters too
      {"ÄÖÜ", "yara_rule"},
      {"   ", "yara_rule"},
      {"__", "yara_rule"},
      {"", "yara_rule"},
      {long_name, std::string(200, 'a')},
      {std::string(200, 'b'), std::string(200, 'b')},
      {std::string(1, 'x').append(150, ' ').append("é").append(100, 'y'),
       std::string(1, 'x').append(151, '_').append(48, 'y')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_rule_name(c.name, "yara_rule"), c.stem) << c.name;
  }
}

TEST(RuleExportFolder, NamesTheKindAndTheUtcSecond) {
  // The parsed time carries 750 milliseconds; the folder names only the whole second, so the
  // fraction is dropped.
  const auto at = *time::parse_rfc3339("2026-12-13T22:15:00.750Z");
  EXPECT_EQ(rule_export_folder(RuleKind::yara, at), fs::path("exports/yara_20261213_221500"));
  EXPECT_EQ(rule_export_folder(RuleKind::sigma, at), fs::path("exports/sigma_20261213_221500"));
  EXPECT_EQ(rule_export_folder(RuleKind::snort, at), fs::path("exports/snort_20261213_221500"));
}

// A stored rule carries the rules it names, which are stored on their own too: the bundle
// leaves out each definition it holds already, header and text alike, and keeps the rest of the
// entry; a rule of the same name with another text, and look-alikes in comments and strings,
// stay.
TEST(YaraBundleEntry, DefinesEachRuleOnce) {
  // helper and other share the name Helper with different texts; quoting holds both texts only
  // inside a string and a comment.
  const std::string helper = "private rule Helper { condition: uint16(0) == 0x5A4D }";
  const std::string uses = "rule R {\n condition:\n  Helper\n}";
  const std::string other = "rule Helper { condition: true }";
  const std::string quoting = "rule Q {\n meta:\n  d = \"" + other + "\"\n condition:\n  true // " + helper + "\n}";
  // Each case feeds its contents in order through one written set, so later entries see what
  // earlier ones defined. In the second case the first content defines Helper and R, so the next
  // entry keeps only its import line and R alone becomes empty. In the last, rule A goes with its
  // newline and the comment stays.
  const struct {
    std::vector<std::string> contents;
    std::vector<std::string> entries;
  } cases[] = {
      {{"import \"pe\"\n\n" + helper, "import \"pe\"\n\n" + helper + "\n\n" + uses},
       {"import \"pe\"\n\n" + helper, "import \"pe\"\n\n" + uses}},
      {{"import \"pe\"\n\n" + helper + "\n\n" + uses, "import \"pe\"\n" + helper, uses},
       {"import \"pe\"\n\n" + helper + "\n\n" + uses, "import \"pe\"\n", ""}},
      {{helper, other, quoting, "global " + helper}, {helper, other, quoting, "global " + helper}},
      {{"rule A { condition: true }", "rule A { condition: true }\n// A again\n"},
       {"rule A { condition: true }", "// A again\n"}},
  };
  for (const auto& c : cases) {
    std::set<std::string, std::less<>> written;
    std::vector<std::string> entries;
    for (const std::string& content : c.contents) {
      entries.push_back(yara_bundle_entry(content, written));
    }
    EXPECT_EQ(entries, c.entries) << c.contents.front();
  }
}

// Each test gets its own temporary folder; the constructor creates the database file with the
// schema and items 1 and 2, which seeded artifact rows refer to.
class RuleExport : public ::testing::Test {
protected:
  RuleExport() {
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(db->exec(R"sql(
      INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                                  (2, 's', 'https://s/', 'https://s/2');
    )sql"));
  }

  fs::path db_path() const { return dir_.path() / "ti.db"; }
  // A fixed path, so tests need not read the clock; the export writes into whatever folder it is
  // given, prefix or not.
  fs::path folder() const { return dir_.path() / "exports" / "x_20261213_221500"; }

  // Each call opens a connection of its own and drops it again when the statement has run.
  void seed(std::string_view sql) {
    auto db = db::Db::open(db_path().string());
    ASSERT_TRUE(db->exec(sql)) << sql;
  }

  // Runs one export; records what the opener was given.
  std::string run(RuleKind kind) {
    return run_rule_export(db_path(), kind, folder(), [this](const fs::path& dir) { opened_.push_back(dir); });
  }

  // A shell on the database whose opener records the folder it is given.
  gui::Shell shell_on_file() {
    // The shell keeps a connection open on the file, as the running window does; the export still
    // opens one of its own from db_path.
    gui::Shell shell(db_path(), *db::Db::open(db_path().string()), gui::legacy_dark());
    shell.open_folder = [this](const fs::path& dir) { opened_.push_back(dir); };
    return shell;
  }

  std::set<std::string> files(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::TempDir dir_;
  std::vector<fs::path> opened_;
};

TEST_F(RuleExport, BundlesEachKindInItemThenRowOrder) {
  // Rows of item 2 are stored first; the bundle still starts with item 1.
  seed(R"sql(
    INSERT INTO artifacts (item_id, kind, name, content) VALUES
      (2, 'yara', 'B', 'rule B {}'), (1, 'yara', 'A', 'rule A {}'),
      (2, 'snort', 'sid:2', 'alert tcp any any -> any any (sid:2;)'), (1, 'snort', NULL, 'alert udp (sid:1;)'),
      (2, 'sigma', 'S2', 'title: S2'), (1, 'sigma', NULL, 'title: S1'),
      (1, 'kql', 'K', 'other kinds stay out');
  )sql");
  // For each kind: its subfolder, bundle file and text, and rule files. YARA and Snort put a
  // separator block after every rule, the last included; Sigma puts "---" before every document. A
  // row without a name is named by its position in export order, here 0, with the kind's prefix.
  const struct {
    RuleKind kind;
    std::string subfolder;
    std::string bundle_file;
    std::string bundle;
    std::set<std::string> rule_files;
  } cases[] = {
      {RuleKind::yara,
       "yara",
       "yara_bundle.yar",
       "rule A {}\n\n/* ---- next rule ---- */\n\nrule B {}\n\n/* ---- next rule ---- */\n\n",
       {"A.yar", "B.yar"}},
      {RuleKind::sigma,
       "sigma",
       "sigma_bundle.yml",
       "---\ntitle: S1\n---\ntitle: S2\n",
       {"sigma_rule_0.yml", "S2.yml"}},
      {RuleKind::snort,
       "snort",
       "snort_bundle.rules",
       "alert udp (sid:1;)\n\n# ---- next rule ----\n\nalert tcp any any -> any any (sid:2;)\n\n# ---- next rule "
       "----\n\n",
       {"rule_0.rules", "sid_2.rules"}},
  };
  for (const auto& c : cases) {
    // Every kind writes into the same folder; clearing it keeps one kind's files out of the next
    // kind's check.
    fs::remove_all(dir_.path() / "exports");
    const std::string label(rule_kind_label(c.kind));
    EXPECT_EQ(run(c.kind), "\u2714 " + label + " export completed (2 rules) : " + folder().string());
    EXPECT_EQ(test::read_text(folder() / c.bundle_file), c.bundle) << label;
    EXPECT_EQ(files(folder() / c.subfolder), c.rule_files) << label;
  }
  // The last export is still there.
  EXPECT_EQ(test::read_text(folder() / "snort" / "sid_2.rules"), "alert tcp any any -> any any (sid:2;)");
  EXPECT_EQ(opened_, std::vector<fs::path>(3, folder()));
}

// The rules stored from pages whose rules name helper rules of their code block (each stored with
// the helpers it names, and each helper on its own): every file compiles, and so does the bundle.
TEST_F(RuleExport, TheYaraBundleOfRulesWithTheirHelpersCompiles) {
  seed(R"sql(
    INSERT INTO artifacts (item_id, kind, name, content) VALUES
      (1, 'yara', 'Helper', 'import "pe"

private rule Helper { condition: uint16(0) == 0x5A4D }'),
      (1, 'yara', 'R', 'import "pe"

private rule Helper { condition: uint16(0) == 0x5A4D }

rule R {
 strings:
  $a = "x"
 condition:
  Helper and $a and pe.is_pe
}'),
      (2, 'yara', 'Uses', 'import "pe"
import "math"

private rule Base { condition: filesize > 10 }

private rule Mid { condition: Base }

rule Uses { condition: Mid and math.entropy(0, filesize) > 7 }'),
      (2, 'yara', 'Base', 'import "pe"
private rule Base { condition: filesize > 10 }'),
      (2, 'yara', 'Mid', 'import "pe"
private rule Base { condition: filesize > 10 }
// the middle
private rule Mid { condition: Base }');
  )sql");
  EXPECT_EQ(run(RuleKind::yara), "\u2714 YARA export completed (5 rules) : " + folder().string());
  for (const auto& entry : fs::directory_iterator(folder() / "yara")) {
    // Each file carries the helpers it names, so each compiles by itself.
    EXPECT_EQ(test::yara_compile_errors(test::read_text(entry.path())), "") << entry.path();
  }
  const std::string bundle = test::read_text(folder() / "yara_bundle.yar");
  EXPECT_EQ(test::yara_compile_errors(bundle), "") << bundle;
  // Every rule header appears once and never again after that first place.
  for (const std::string_view rule : {"rule Helper ", "rule Base ", "rule Mid ", "rule R ", "rule Uses "}) {
    const std::size_t first = bundle.find(rule);
    EXPECT_TRUE(first != std::string::npos && bundle.find(rule, first + 1) == std::string::npos) << rule;
  }
}

TEST_F(RuleExport, RuleNamesBecomeDistinctStemsInsideTheSubfolder) {
  // The second and third Emotet take "_1" and "_2" in export order, and "a_b" takes "_1" after "a
  // b" became "a_b". Blank or non-ASCII names fall back to yara_rule. The NULL name, fourth in
  // export order, gives rule_3. "emotet" keeps its own file, as stems differ by case.
  seed(R"sql(
    INSERT INTO artifacts (item_id, kind, name, content) VALUES
      (1, 'yara', 'Emotet', 'e1'), (1, 'yara', 'Emotet', 'e2'), (1, 'yara', 'Emotet', 'e3'), (2, 'yara', NULL, 'n'),
      (2, 'yara', 'a b', 'ab1'), (2, 'yara', 'a_b', 'ab2'), (2, 'yara', 'Äß', 'u1'), (2, 'yara', '  ', 'u2'),
      (2, 'yara', '../x', 'up'), (2, 'yara', 'emotet', 'lower');
  )sql");
  // A 300-byte name, seeded on its own, must come out as its first 200 bytes.
  seed("INSERT INTO artifacts (item_id, kind, name, content) VALUES (2, 'yara', '" + std::string(300, 'L') +
       "', 'long')");
  EXPECT_EQ(run(RuleKind::yara), "\u2714 YARA export completed (11 rules) : " + folder().string());
  const std::string long_stem(200, 'L');
  EXPECT_EQ(files(folder() / "yara"),
            (std::set<std::string>{"Emotet.yar", "Emotet_1.yar", "Emotet_2.yar", "rule_3.yar", "a_b.yar", "a_b_1.yar",
                                   "yara_rule.yar", "yara_rule_1.yar", ".._x.yar", "emotet.yar", long_stem + ".yar"}));
  EXPECT_EQ(test::read_text(folder() / "yara" / "Emotet_2.yar"), "e3");
  // The "/" became "_", so ".._x" is a file inside the subfolder, not a path above it.
  EXPECT_EQ(test::read_text(folder() / "yara" / ".._x.yar"), "up");
  EXPECT_EQ(files(folder()), (std::set<std::string>{"yara", "yara_bundle.yar"}));
}

TEST_F(RuleExport, EmptyKindStillMakesTheFolderAndCountsWhatIsThere) {
  // With no rows the subfolder and an empty bundle are still written, and the export counts as a
  // success.
  EXPECT_EQ(run(RuleKind::yara), "\u2714 YARA export completed (0 rules) : " + folder().string());
  EXPECT_TRUE(files(folder() / "yara").empty());
  EXPECT_EQ(test::read_text(folder() / "yara_bundle.yar"), "");

  // The count is what the subfolder holds: a second export in the same second keeps other files.
  fs::create_directories(folder() / "sigma");
  // The leftover with a Sigma extension counts beside the new rule; the .txt file does not, so the
  // count is 2.
  std::ofstream(folder() / "sigma" / "old.yaml") << "x";
  std::ofstream(folder() / "sigma" / "notes.txt") << "x";
  seed("INSERT INTO artifacts (item_id, kind, name, content) VALUES (1, 'sigma', 'new', 'title: n')");
  EXPECT_EQ(run(RuleKind::sigma), "\u2714 SIGMA export completed (2 rules) : " + folder().string());
}

TEST_F(RuleExport, FailuresAreReportedAndOpenNothing) {
  seed("INSERT INTO artifacts (item_id, kind, name, content) VALUES (1, 'yara', 'taken', 'r')");
  const std::string rule_file = (folder() / "yara" / "taken.yar").string();
  // Each case blocks one step. A directory at the rule file's path fails under "write" and that
  // path. A directory at the bundle path, or a file where the export folder goes, fails with the
  // bare system message. A dropped table fails the read.
  const struct {
    std::function<void()> arrange;
    std::string status;
  } cases[] = {
      {[&] { fs::create_directories(folder() / "yara" / "taken.yar"); }, "YARA export failed: write " + rule_file},
      {[&] { fs::create_directories(folder() / "yara_bundle.yar"); },
       "YARA export failed: Is a directory (os error 21)"},
      {[&] {
         fs::create_directories(folder().parent_path());
         std::ofstream(folder()) << "a file where the folder goes";
       },
       "YARA export failed: Not a directory (os error 20)"},
      {[&] { seed("DROP TABLE artifacts"); }, "YARA export failed: no such table: artifacts"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path() / "exports");
    c.arrange();
    EXPECT_EQ(run(RuleKind::yara), c.status);
  }
  // The temporary folder is passed as the database path, and a directory cannot be opened as a
  // database.
  const std::string no_db = run_rule_export(dir_.path(), RuleKind::snort, folder(), [](const fs::path&) {});
  EXPECT_EQ(no_db, "SNORT export failed: DB open error: unable to open database file");
  EXPECT_TRUE(opened_.empty());
}

// The database file deleted while the window holds its connection: the export reports it
// missing and leaves no empty database in its place.
TEST_F(RuleExport, ADeletedDatabaseIsReportedNotCreated) {
  gui::Shell shell = shell_on_file();
  RuleExportState state;
  // Removed after the shell opened its connection, so only a fresh open of the path notices.
  fs::remove(db_path());
  const fs::path work = fs::current_path();
  // export_rules builds its folder under the working folder; switching keeps the export inside the
  // temporary folder.
  fs::current_path(dir_.path());
  export_rules(state, shell, RuleKind::yara);
  // Polls the job slot until the job is done, so its outcome reaches the shell.
  EXPECT_TRUE(gui::poll_until([&] { state.job.poll(); }, [&] { return !state.job.running(); }));
  fs::current_path(work);
  EXPECT_EQ(shell.status_text, "YARA export failed: DB open error: DB not found at " + db_path().string());
  EXPECT_FALSE(fs::exists(db_path()));
  // The failed open ends the export before any folder is made.
  EXPECT_FALSE(fs::exists(dir_.path() / "exports"));
  EXPECT_TRUE(opened_.empty());
}

// The export reads off the frame loop: while another connection keeps the file locked the
// window goes on drawing and says that an export runs, a second choice starts nothing, and
// the outcome shows once the read could go on.
TEST_F(RuleExport, ReadsWhileFramesGoOnAndOnceAtATime) {
  seed("INSERT INTO artifacts (item_id, kind, name, content) VALUES (1, 'yara', 'A', 'rule A {}')");
  gui::Shell shell = shell_on_file();
  RuleExportState state;
  shell.jobs = {&state.job};
  std::optional<db::Db> holder = db::Db::open(db_path().string()).value();
  // An exclusive lock held on another connection makes the export's read wait.
  ASSERT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"));
  const fs::path work = fs::current_path();
  fs::current_path(dir_.path());
  const auto poll = [&] { return state.job.poll(); };
  shell.status_text = "older message";
  export_rules(state, shell, RuleKind::yara);
  // Starts nothing, since the YARA export is still running.
  export_rules(state, shell, RuleKind::snort);
  // Five frames pass while the lock holds, and poll takes no outcome in any of them.
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_FALSE(poll());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(gui::running_notes(shell.jobs), std::vector<std::string>{"Exporting YARA rules…"});
  EXPECT_EQ(shell.status_text, "older message");
  // Releasing the lock lets the waiting read go on.
  holder.reset();
  EXPECT_TRUE(gui::poll_until([&] { poll(); }, [&] { return !state.job.running(); }));
  fs::current_path(work);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(shell.status_text, "\u2714 YARA export completed (1 rules) : " + opened_[0].string());
  // The folder handed to the opener is relative, "exports/yara_" and the time, so it lies under
  // the temporary working folder.
  EXPECT_TRUE(opened_[0].string().starts_with("exports/yara_")) << opened_[0];
  EXPECT_TRUE(fs::exists(dir_.path() / opened_[0] / "yara" / "A.yar"));
  // Only the YARA export made a folder; the refused SNORT choice left none.
  EXPECT_EQ(files(dir_.path() / "exports"), std::set<std::string>{opened_[0].filename().string()});
  EXPECT_TRUE(gui::running_notes(shell.jobs).empty());
}

} // namespace
} // namespace cti::rules
