/*
 * Tests the page cleaner: `clean_unit42_text` must pick the expected passage from a page's text,
 * `is_unit42_body_block` must tell prose blocks from headings, labels, list items and code, and
 * `has_script_boilerplate` must need two different markers. Two helpers build prose of a chosen
 * word count or byte size, so cases can be made long or short on purpose.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "summarizer/unit42_cleaner.hpp"

namespace cti::summarizer {
namespace {

// A prose block of `words` words ("Prose" then "word"s) ending in a full stop.
std::string unit42_prose(std::size_t words, std::string_view first = "Prose") {
  // The first word and then `words - 1` copies of " word": unit42_prose(3) is "Prose word word.".
  std::string block(first);
  for (std::size_t i = 1; i < words; ++i) {
    block += " word";
  }
  return block + ".";
}

// A prose block of exactly `bytes` bytes and at least twelve words.
std::string prose_of_bytes(std::size_t bytes, char letter) {
  std::string block = "The attackers used";
  // Starting from 18 bytes and three words, pairs of a space and a letter are added while two more
  // still leave room for the full stop; for 100 the loop stops at 98 bytes after adding 40 words.
  while (block.size() + 2 < bytes) {
    block += ' ';
    block += letter;
  }
  // Fills the one byte left (98 to 99 makes the last word two letters), then the full stop brings
  // the block to exactly `bytes`.
  block.resize(bytes - 1, letter);
  return block + ".";
}

TEST(CleanUnit42Text, Passages) {
  const std::string p15 = "The group sent phishing mail to staff at three banks in May and June of this year.";
  const std::string p20 = unit42_prose(20, "Second");
  // The second case expects this 400-byte block alone, while the shorter p15 is joined with the
  // block after it.
  const std::string p400 = prose_of_bytes(400, 'x');
  // Three blocks with different letters, so the expected passage also shows that the blocks keep
  // their order.
  const std::string b1 = prose_of_bytes(100, 'a');
  const std::string b2 = prose_of_bytes(100, 'b');
  const std::string b3 = prose_of_bytes(100, 'c');
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> passage;
  };
  // Expected passages join their blocks with single spaces, not the blank lines of the input;
  // nullopt stands for a page with no body block.
  const std::vector<Case> cases = {
      {"a short first paragraph after the heading takes the next",
       "Executive Summary\n\nMenu\n\n" + p15 + "\n\n" + p20 +
           "\n\nLater prose block that is long enough to count here.",
       p15 + " " + p20},
      {"a long first paragraph stands alone", "Executive Summary\n\nMenu\n\n" + p400 + "\n\n" + p20 + "\n\nx", p400},
      {"a heading without body after it falls to the block that names it",
       unit42_prose(14, "Opening") + "\n\nWhy the takeaway matters\n\n" + p20 + "\n\nThe Takeaway\n\nTags: x\n\nMenu",
       p20},
      {"pass three joins body blocks while the passage is short",
       "Menu\n\n" + b1 + "\n\n" + b2 + "\n\n" + b3 + "\n\n" + p20, b1 + " " + b2 + " " + b3},
      {"pass three stops at the first block that is not body", "Menu\n\n" + b1 + "\n\nInsights\n\n" + b3 + "\n\nx", b1},
      {"fewer than four blocks: the lines are the blocks", "Tags: foo\n" + p15 + "\n\nShort.\n\nEnd.", p15},
      {"page code glued to the prose gets a line of its own", "Executive Summary\n\n" + p15 + "var config = 1;", p15},
      {"no body block", "Menu\n\nTags: a\n\nShort line.\n\n{}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_unit42_text(c.content), c.passage) << c.name;
  }
}

TEST(IsUnit42BodyBlock, Cases) {
  struct Case {
    std::string block;
    bool body;
  };
  // The first two cases differ only by the closing full stop, so twelve words alone do not make a
  // body block; most later cases keep the words and the full stop but add a label, a brace, page
  // code, a list marker or a number.
  const std::vector<Case> cases = {
      {"One two six four five six seven eight nine ten eleven twelve", false}, // a 60-byte heading
      {"One two six four five six seven eight nine ten eleven twelve.", true},
      {"One two six four five six seven eight nine ten eleven", false}, // eleven words
      {"Tags: one two three four five six seven eight nine ten eleven twelve.", false},
      {"BY: one two three four five six seven eight nine ten eleven twelve.", false},
      {"INSIGHTS", false},
      {"one two three four five six seven eight nine ten eleven { twelve.", false},
      {"one two three four five six seven eight nine ten eleven window.location.", false},
      {"- one two three four five six seven eight nine ten eleven twelve.", false},
      {"12) one two three four five six seven eight nine ten eleven twelve.", false},
      {"Severity level: one two three four five six seven eight nine ten eleven.", false},
      {"Please subscribe: one two three four five six seven eight nine ten eleven.", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unit42_body_block(c.block), c.body) << c.block;
  }
}

TEST(HasScriptBoilerplate, TwoDistinctMarkers) {
  // The two markers differ in letter case from "window." below, and they still count; one marker
  // repeated three times is not enough.
  EXPECT_TRUE(has_script_boilerplate("Built with jQuery; see Window.Location for more."));
  EXPECT_FALSE(has_script_boilerplate("window. window. window."));
  EXPECT_FALSE(has_script_boilerplate(""));
}

} // namespace
} // namespace cti::summarizer
