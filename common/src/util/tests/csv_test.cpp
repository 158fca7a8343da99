/*
 * Tests the CSV writer. append_field quotes a field only when it holds a comma, a double quote, a
 * carriage return or a line feed, doubling the quotes inside it; spaces, tabs and semicolons stay
 * bare. Writer ends records with line feeds, writes no byte-order mark, replaces the target file
 * only on finish(), and reports open and write failures. File tests write into a TempDir and read
 * the result back with read_text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sandbox.hpp"
#include "util/csv.hpp"

namespace cti::csv {
namespace {

TEST(CsvField, QuotesOnlyWhenNeeded) {
  struct Case {
    std::string_view field;
    std::string_view written;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {" leading and trailing ", " leading and trailing "},
      {"semi;colon\ttab", "semi;colon\ttab"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"crlf\r\n", "\"crlf\r\n\""},
      {"café, 日本", "\"café, 日本\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_field(out, c.field);
    EXPECT_EQ(out, c.written) << c.field;
  }
}

TEST(CsvWriter, WritesRecordsWithLineFeedsAndNoBom) {
  test::TempDir dir;
  const auto path = dir.path() / "out.csv";
  {
    auto writer = Writer::create(path);
    ASSERT_TRUE(writer);
    const std::string_view header[] = {"a", "b"};
    ASSERT_TRUE(writer->write_record(header));
    // A null field is written as an empty field, the same as an empty string.
    const std::optional<std::string> row[] = {std::nullopt, "x,y"};
    ASSERT_TRUE(writer->write_record(row));
    ASSERT_TRUE(writer->finish());
  }
  EXPECT_EQ(test::read_text(path), "a,b\n,\"x,y\"\n");
}

TEST(CsvWriter, ReplacesTheEarlierFileOnlyWhenFinished) {
  test::TempDir dir;
  const auto path = dir.path() / "out.csv";
  // The old content is longer than the new output, so the final check also shows that nothing of
  // it is left after the shorter replacement.
  std::ofstream(path) << "old content that is longer\n";
  const std::string_view header[] = {"only"};
  {
    auto writer = Writer::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_record(header));
    // dropped without finish(), as after a failed read
  }
  EXPECT_EQ(test::read_text(path), "old content that is longer\n");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer->write_record(header));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(test::read_text(path), "only\n");
}

TEST(CsvWriter, AFailedWriteNamesTheFile) {
  // /dev/full opens but refuses every write with no space left, so the record stays buffered and
  // the failure only shows when finish() flushes it.
  auto writer = Writer::create("/dev/full");
  ASSERT_TRUE(writer);
  const std::string_view record[] = {"x"};
  ASSERT_TRUE(writer->write_record(record)); // still in the buffer
  const auto finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, "writing /dev/full failed");
  EXPECT_EQ(finished.error().causes, std::vector<std::string>{"No space left on device"});
}

TEST(CsvWriter, LargeOutputPassesThroughTheBuffer) {
  test::TempDir dir;
  const auto path = dir.path() / "big.csv";
  std::string expected;
  {
    auto writer = Writer::create(path);
    ASSERT_TRUE(writer);
    // The expected text is built alongside, so the whole file is compared, not only its ending.
    for (int i = 0; i < 2000; ++i) {
      const std::string value = "value number " + std::to_string(i);
      const std::string_view row[] = {value, "x"};
      ASSERT_TRUE(writer->write_record(row));
      expected += value + ",x\n";
    }
    ASSERT_TRUE(writer->finish());
  }
  EXPECT_EQ(test::read_text(path), expected);
}

TEST(CsvWriter, MissingFolderIsTheOperatingSystemError) {
  test::TempDir dir;
  auto writer = Writer::create(dir.path() / "missing" / "out.csv");
  ASSERT_FALSE(writer);
  // An open failure carries the operating system's message alone, without the file name that a
  // failed write gets.
  EXPECT_EQ(writer.error().message, "No such file or directory");
}

} // namespace
} // namespace cti::csv
