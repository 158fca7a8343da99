/*
 * Tests the parts of the techniques model that need no console program: parsing a child's output,
 * choosing and counting lines, reading an item's rows from a database file it builds with
 * init_schema, and how a JobSlot poll hands outcomes to show_techniques_outcome.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "db/schema.hpp"
#include "mitretech/techniques_model.hpp"
#include "sandbox.hpp"

namespace cti::mitretech {
namespace {

using Lines = std::vector<std::string>;

TEST(Techniques, LinesPrintedByTheChild) {
  // "T10591", a lower-case "t" and "T105" are no identifiers. In "T1059.0012" the fourth digit
  // after the dot breaks the word boundary, so only T1059 matches and the rest begins at ".".
  const struct {
    std::string_view output;
    Lines lines;
  } cases[] = {
      {"Inserted 0 techniques\n", {}},
      {"  T1003 OS Credential Dumping  \r\nother\nT1003\n", {"T1003 OS Credential Dumping", "T1003"}},
      {"see T1059.001 PowerShell\n", {"T1059.001 PowerShell"}},
      {"T10591 is no id\nt1059 neither\nT105 nor this\n", {}},
      {"T1059.0012 keeps T1059\n", {"T1059 .0012 keeps T1059"}},
      {"T1566\tPhishing \t\nT1566:Spearphishing", {"T1566 Phishing", "T1566 :Spearphishing"}},
      {"\xFF T1105 Ingress\xFE Tool\n", {"T1105 Ingress\uFFFD Tool"}},
      {"", {}},
  };
  // The output is attached to a failing expectation to show which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_technique_output(c.output), c.lines) << c.output;
  }
}

TEST(Techniques, StoredLinesThenPrintedThenNothingFound) {
  EXPECT_EQ(technique_lines({"T1566"}, "T1003\n"), Lines{"T1566"});
  EXPECT_EQ(technique_lines({}, "T1003\n"), Lines{"T1003"});
  EXPECT_EQ(technique_lines({}, "Inserted 0 techniques\n"), Lines{"No techniques found"});
  // Only a list that is exactly the one "No techniques found" line counts as none; next to a
  // technique, that line is counted.
  EXPECT_EQ(technique_count({"No techniques found"}), 0u);
  EXPECT_EQ(technique_count({"T1059.001 PowerShell", "T1566"}), 2u);
  EXPECT_EQ(technique_count({"No techniques found", "T1566"}), 2u);
  EXPECT_EQ(technique_count({}), 0u);
}

TEST(Techniques, ReadsTheItemsRowsOnAConnectionOfItsOwn) {
  test::TempDir dir;
  const auto path = dir.path() / "ti.db";
  {
    auto db = db::Db::open(path.string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::init_schema(*db));
    ASSERT_TRUE(db->exec(R"sql(
      INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://a/', 'https://a/1'),
                                                                  (2, 's', 'https://a/', 'https://a/2');
      INSERT INTO item_techniques (item_id, technique_id, technique_name) VALUES
        (1, 'T1566', ''), (1, 'T1059.001', 'PowerShell'), (1, 'T1105', '   '), (1, 'T1027', ' Obfuscated '),
        (1, 'T1204', CAST(x'ff' AS TEXT)), (2, 'T1003', 'OS Credential Dumping');
    )sql"));
  }
  std::ostringstream err;
  // A name that is not UTF-8 is shown with U+FFFD for its bad bytes.
  EXPECT_EQ(read_item_techniques(path, 1, err),
            (Lines{"T1027  Obfuscated ", "T1059.001 PowerShell", "T1105", "T1204 \uFFFD", "T1566"}));
  // An item without rows gives an empty list and writes nothing.
  EXPECT_EQ(read_item_techniques(path, 3, err), Lines{});
  EXPECT_EQ(err.str(), "");

  {
    auto db = db::Db::open(path.string());
    ASSERT_TRUE(db->exec("DROP TABLE item_techniques"));
  }
  // With the table dropped the prepare fails, the error reaches err with the "mitre:" prefix, and
  // no line comes back.
  EXPECT_EQ(read_item_techniques(path, 1, err), Lines{});
  EXPECT_EQ(err.str(), "mitre: DB prepare failed: no such table: item_techniques\n");

  // A missing file, in a missing folder or deleted from its own, is not found and not created.
  for (const std::filesystem::path& gone : {dir.path() / "missing" / "ti.db", dir.path() / "deleted.db"}) {
    std::ostringstream open_err;
    EXPECT_EQ(read_item_techniques(gone, 1, open_err), Lines{});
    EXPECT_EQ(open_err.str(),
              "mitre: could not open DB '" + gone.string() + "': DB not found at " + gone.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(gone));
  }
}

TEST(Techniques, PollTakesOneMessageAndEndsTheRun) {
  TechniquesState techniques;
  // A slot that never watched a channel has nothing to poll.
  EXPECT_FALSE(techniques.job.poll());

  // Each call watches a new channel, with show_techniques_outcome as the handler, and returns its
  // sender.
  const auto run = [&techniques]() {
    auto [tx, rx] = gui::make_channel<TechniquesOutcome>();
    techniques.job.watch(std::move(rx), [&techniques](gui::Polled<TechniquesOutcome> outcome) {
      show_techniques_outcome(techniques, std::move(outcome));
    });
    return std::move(tx);
  };

  auto tx = run();
  EXPECT_FALSE(techniques.job.poll());
  EXPECT_TRUE(techniques.job.running());
  tx.send(Lines{"T1566"});
  // One poll takes the one message, runs the handler and ends the run.
  EXPECT_TRUE(techniques.job.poll());
  EXPECT_EQ(techniques.lines, Lines{"T1566"});
  EXPECT_FALSE(techniques.job.running());

  run().send(std::string("update-techniques failed (exit: exit code: 2)."));
  EXPECT_TRUE(techniques.job.poll());
  // A failure text clears the lines and sets the error.
  EXPECT_TRUE(techniques.lines.empty());
  EXPECT_EQ(techniques.job.error, "update-techniques failed (exit: exit code: 2).");

  { auto dropped = run(); }
  EXPECT_TRUE(techniques.job.poll());
  EXPECT_EQ(techniques.job.error, "MITRE worker disconnected");
  EXPECT_FALSE(techniques.job.running());

  run().send(Lines{"No techniques found"});
  EXPECT_TRUE(techniques.job.poll());
  // A later success clears the earlier error.
  EXPECT_EQ(techniques.job.error, std::nullopt);
  EXPECT_EQ(techniques.lines, Lines{"No techniques found"});
}

} // namespace
} // namespace cti::mitretech
