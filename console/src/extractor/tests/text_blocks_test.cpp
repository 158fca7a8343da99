/*
 * Tests html_to_text_blocks against a table of pages, each with its expected passage or nullopt,
 * and separately checks the 1200-byte cut and break_at_block_tags. Together the cases fix which
 * heading is chosen, where the passage stops and how markup becomes text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extractor/text_blocks.hpp"

namespace cti::extractor {
namespace {

struct TextBlocksCase {
  std::string name;
  std::string html;
  // nullopt where no passage is expected: either no heading matches, or a closing block follows
  // the heading directly.
  std::optional<std::string> expected;
};

TEST(HtmlToTextBlocks, Cases) {
  const std::vector<TextBlocksCase> cases = {
      {"a heading paragraph is a block of its own",
       "<div><p>Executive Summary</p><p>Attackers used a new loader.</p><p>It spread by USB.</p></div>",
       "Attackers used a new loader. It spread by USB."},
      {"heading words with more text in the block are no heading", "<p>Executive Summary of the attack</p><p>Text.</p>",
       std::nullopt},
      {"the executive summary wins over an earlier takeaway",
       "<p>The Takeaway</p><p>Takeaway text.</p><p>executive  SUMMARY</p><p>Summary text.</p>", "Summary text."},
      {"the takeaway heading when there is no summary heading", "<h2>The Takeaway</h2>\n<p>Patch now.</p>",
       "Patch now."},
      {"the fourth sentence mark ends the passage, its block included",
       "<p>Executive Summary</p><p>One.</p><p>Two.</p><p>Three.</p><p>Four!</p><p>Five?</p>", "One. Two. Three. Four!"},
      {"one block with four marks is the whole passage", "<p>Executive Summary</p><p>A. B. C? D!</p><p>Next.</p>",
       "A. B. C? D!"},
      {"Tags: does not stop the passage, Tags and a blank does",
       "<p>Executive Summary</p><p>Intro.</p><p>Tags: loader, USB</p><p>Tags loader USB</p><p>Later.</p>",
       "Intro. Tags: loader, USB"},
      {"closing blocks stop the passage in any case",
       "<p>Executive Summary</p><p>Intro.</p><p>ABOUT UNIT 42 team</p><p>Later.</p>", "Intro."},
      {"a heading followed only by a closing block gives nothing",
       "<p>Executive Summary</p><p>Additional Resources</p><p>Later.</p>", std::nullopt},
      {"tags with attributes join the surrounding line; lines of a block join with one blank",
       "<p>Executive Summary</p>\n<p class=\"x\">First <b>part</b>\nsecond   part.</p>", "First part second part."},
      {"a no-break space counts as a blank; scripts and styles are dropped",
       "<h2>Executive\u00A0Summary</h2><script>var a = 1;</script><style>p{}</style><p>Only this.</p>", "Only this."},
      {"wrap hints draw nothing", "<p>Executive Summary</p><p>It calls ex<wbr>am&shy;ple\u00AD.com home.</p>",
       "It calls example.com home."},
      {"no heading at all", "<p>Nothing to see.</p>", std::nullopt},
      {"an empty page", "", std::nullopt},
  };
  for (const TextBlocksCase& c : cases) {
    // SCOPED_TRACE adds the case name to any failure reported in this loop pass.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_to_text_blocks(c.html), c.expected);
  }
}

TEST(HtmlToTextBlocks, APassageIsCutTo1200BytesOnACharacterBoundary) {
  // 1199 bytes of 'x' plus the two-byte "ü" make 1201 bytes, so a cut at 1200 would fall inside
  // "ü"; the whole character is dropped and 1199 bytes remain.
  const std::string long_block = std::string(1199, 'x') + "ü and more";
  EXPECT_EQ(html_to_text_blocks("<p>Executive Summary</p><p>" + long_block + "</p>"), std::string(1199, 'x'));
}

TEST(BreakAtBlockTags, OnlyPlainTagsAsWrittenBreak) {
  // Only exact, lower-case tags from the list are replaced. "<P>" and "<p class=\"x\">" stay as
  // written, and "<h2>" stays because only "</h2>" is listed.
  EXPECT_EQ(break_at_block_tags("<h2>T</h2>a<br/>b<br />c</li><P>d<p class=\"x\">e<div>"),
            "<h2>T\n\na\n\nb\n\nc\n\n<P>d<p class=\"x\">e\n\n");
}

} // namespace
} // namespace cti::extractor
