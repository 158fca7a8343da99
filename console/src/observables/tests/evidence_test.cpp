/*
 * Checks how find_evidence_sentence picks the sentence that holds a value, and how LoweredText
 * maps offsets between a lower-cased copy and its original. The sentence test runs a table of
 * named cases through one loop; each name states a rule, and the expected string shows which
 * sentence is chosen and where it is cut. LoweredText is tested directly because cuts must land in
 * the original text even when lower-casing changes byte lengths.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "observables/evidence.hpp"
#include "observables/lowered_text.hpp"

namespace cti::observables {
namespace {

struct EvidenceCase {
  std::string name;
  std::string text;
  std::string value;
  std::optional<std::string> expected;
};

// Matching ignores case and reads line breaks as blanks. A sentence qualifies only if it has 30 to
// 700 bytes and is not boilerplate, and the first qualifying one wins. The result is trimmed and
// loses its final mark unless the value ends with it.
TEST(FindEvidenceSentence, GivesTheQualifyingSentenceThatHoldsTheValue) {
  // The short first sentence means the boundary cases measure only the second one: 10 + 1 + 10 + 1
  // + 8 = 30 bytes passes and one letter fewer fails, while 691 + 1 + 8 = 700 passes and 701
  // fails.
  const std::string filler = "Short one. ";
  const std::vector<EvidenceCase> cases = {
      {"plain value, line break read as a blank", "Intro. The operators started the\nHarborSvc service again! Next.",
       "harborsvc", "The operators started the HarborSvc service again"},
      {"a line break in the text matches a blank in the value", "The operators started the Harbor\nSvc service again.",
       "harbor svc", "The operators started the Harbor Svc service again"},
      {"a value holding a mark keeps its sentence whole",
       "Intro. The attackers ran rundll32.exe to load the dropper. Next.", "RUNDLL32.EXE",
       "The attackers ran rundll32.exe to load the dropper"},
      {"a value ending with a mark ends the sentence",
       "Intro. The scheduled task runs every single hour. It is named Updater.", "hour.",
       "The scheduled task runs every single hour."},
      {"a value starting with a mark begins after the mark before it",
       "The loader drops a component named harbor.dll into the folder. Next.", ".dll into",
       "The loader drops a component named harbor.dll into the folder"},
      {"too short, then long enough", "Ran rundll32.exe here. Later the attackers ran rundll32.exe again today.",
       "rundll32.exe", "Later the attackers ran rundll32.exe again today"},
      {"boilerplate skipped", "var x = HarborSvc is set by the page script. The HarborSvc service was installed later.",
       "harborsvc", "The HarborSvc service was installed later"},
      {"no qualifying sentence", "HarborSvc. HarborSvc!", "harborsvc", std::nullopt},
      {"value not in the text", "The operators started the service again.", "harborsvc", std::nullopt},
      {"29 bytes", filler + "abcdefghij abcdefghi HarborSv.", "harborsv", std::nullopt},
      {"30 bytes", filler + "abcdefghij abcdefghij HarborSv.", "harborsv", "abcdefghij abcdefghij HarborSv"},
      {"700 bytes", std::string(691, 'a') + " HarborSv.", "harborsv", std::string(691, 'a') + " HarborSv"},
      {"701 bytes", std::string(692, 'a') + " HarborSv.", "harborsv", std::nullopt},
      {"white space at the edge of a value without marks falls outside the trimmed sentence",
       "The operators started the HarborSvc service ! Later the HarborSvc service stopped.", "harborsvc service ",
       "Later the HarborSvc service stopped"},
      // Lower-casing "İ" (two bytes) gives three bytes: the sentence must still be cut in the original.
      {"lower case longer than the text", "İİİİ İstanbul office. The İİ attackers ran rundll32.exe there. Next.",
       "rundll32.exe", "The İİ attackers ran rundll32.exe there"},
      {"lower case longer than the text, right before a mark",
       "İİİİİİİİİİ the attackers ran it as rundll32.exe. Afterwards the loader stopped.", "rundll32.exe",
       "İİİİİİİİİİ the attackers ran it as rundll32.exe"},
      {"lower case shorter than the text", "ẞẞẞẞ office. The ẞẞ attackers ran rundll32.exe there ẞ. Next.",
       "rundll32.exe", "The ẞẞ attackers ran rundll32.exe there ẞ"},
      {"a value in capitals with a length-changing letter",
       "Intro. The operators named the service İZMİR-SVC on the hosts.", "i̇zmi̇r-svc",
       "The operators named the service İZMİR-SVC on the hosts"},
  };
  for (const EvidenceCase& c : cases) {
    EXPECT_EQ(find_evidence_sentence(c.text, c.value), c.expected) << c.name;
  }
}

TEST(LoweredText, MapsOffsetsBackToTheOriginal) {
  // Lower-casing turns İ (2 bytes) into i plus a combining dot (3 bytes), the newline into a
  // blank, and ẞ (3 bytes) into ß (2 bytes), so offsets shift both ways.
  const std::string original = "Aİb\nẞc ΟΔΟΣ.";
  const LoweredText lowered(original);
  EXPECT_EQ(lowered.str(), "ai̇b ßc οδος.");
  // "i̇" is "i" and a combining dot: both bytes of either part lead back to "İ" at 1..3.
  const std::size_t dot = lowered.str().find("\xCC\x87");
  // The dot sits at lowered offset 2, inside İ's expansion, so a start there rounds back to İ's
  // first byte, 1.
  EXPECT_EQ(lowered.original_start(dot), 1U);
  // An end at lowered offset 3 falls between the dot's two bytes and rounds forward to 3, the end
  // of İ.
  EXPECT_EQ(lowered.original_end(dot + 1), 3U);
  EXPECT_EQ(lowered.original_start(lowered.str().find('b')), 3U);
  EXPECT_EQ(lowered.original_start(lowered.str().find("ß")), 5U);
  // original_end reads its argument as an exclusive end: the 8 lowered bytes before 'c' (a, i,
  // dot, b, blank, ß) cover the 8 original bytes A, İ, b, newline, ẞ.
  EXPECT_EQ(lowered.original_end(lowered.str().find('c')), 8U);
  EXPECT_EQ(lowered.lowered_offset(8), lowered.str().find('c'));
  EXPECT_EQ(lowered.original_start(lowered.str().size()), original.size());
}

} // namespace
} // namespace cti::observables
