#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "text/text_file.hpp"

namespace cti::text {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
protected:
  fs::path write(const std::string& content) {
    const fs::path path = dir.path() / "lines.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // Every line of `content` read with lines of at most `max_line` bytes, or the first error.
  Result<std::vector<std::string>> lines(const std::string& content, std::size_t max_line) {
    TRY_ASSIGN(LineReader reader, LineReader::open(write(content), file::k_max_data_file, max_line));
    std::vector<std::string> out;
    while (true) {
      TRY_ASSIGN(const auto line, reader.next());
      if (!line) {
        return out;
      }
      out.emplace_back(*line);
    }
  }

  test::TempDir dir;
};

TEST_F(TextFileTest, ReadsLinesAsTheBreaksCutThem) {
  using Lines = std::vector<std::string>;
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string content;
    Lines expected;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\rb\r", {"a\rb\r"}}, // a carriage return belongs to the break only before a line feed
      {bom + "1.2.3\n" + bom + "x\n", {"1.2.3", bom + "x"}},
      {bom + "123456", {"123456"}},               // the mark is no part of the line's length
      {"12345\r\n123456\n", {"12345", "123456"}}, // at the limit, with and without a carriage return
  };
  for (const auto& c : cases) {
    const auto read = lines(c.content, 6);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.content;
  }
}

TEST_F(TextFileTest, LinesLongerThanTheLimitOrNotUtf8Fail) {
  const std::string path = (dir.path() / "lines.txt").string();
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"ok\n1234567\nok\n", "line 2 of " + path + " is longer than 6 bytes"},
      {"ok\nok\n" + std::string(100'000, 'a'), "line 3 of " + path + " is longer than 6 bytes"},
      {"ok\ncaf\xE9\n", std::string(k_invalid_utf8)},
  };
  for (const auto& c : cases) {
    const auto read = lines(c.content, 6);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().message, c.error);
  }
}

// Lines that straddle the pieces the file is read in come out whole.
TEST_F(TextFileTest, LinesAcrossReadsComeOutWhole) {
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back(std::string(static_cast<std::size_t>(7'000 + 997 * i), static_cast<char>('a' + i % 26)));
    content += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  const auto read = lines(content, 50'000);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, expected);
}

TEST_F(TextFileTest, ReadTextFileDropsTheByteOrderMarkAndRefusesOtherBytes) {
  EXPECT_EQ(read_text_file(write(std::string("\xEF\xBB\xBF") + "feeds: []\n")), "feeds: []\n");
  const auto latin1 = read_text_file(write("caf\xE9"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message, k_invalid_utf8);
}

} // namespace
} // namespace cti::text
