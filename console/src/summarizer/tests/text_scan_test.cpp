/*
 * Checks each byte scan of text_scan against the slower reference it stands for: a regular
 * expression, std::string::find, or the text library's Unicode properties, word splitting, letter
 * count and lower case. Most tests compare answers on thousands of random texts joined from small
 * pieces chosen for their edge cases, and print the text on any mismatch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {
namespace {

// Texts joined from `pieces` at random, with a fixed seed: the scans must answer as the searches
// and patterns they stand for on every one of them.
std::vector<std::string> random_texts(const std::vector<std::string>& pieces, std::size_t count,
                                      std::size_t max_pieces) {
  // A fixed seed builds the same texts on every run, so a text printed with a failure can be
  // traced again.
  std::mt19937 random(35);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    // Lengths run from 0 to `max_pieces` inclusive, so the empty text is among the cases; with 8 a
    // text holds 0 to 8 pieces.
    const std::size_t length = random() % (max_pieces + 1);
    for (std::size_t j = 0; j < length; ++j) {
      // Pieces are joined without separators, so terms land right next to word characters,
      // combining marks or cut sequences from the pieces around them, which is where word
      // boundaries are decided.
      text += pieces[random() % pieces.size()];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Word characters and not, case exceptions ("ſ", the Kelvin sign, "İ"), combining marks, CJK
// (one ideograph that the pattern engine's Unicode tables are too old to know), white space of
// both kinds and ill-formed bytes around the terms.
const std::vector<std::string> k_word_pieces = {"cookie",
                                                "COOKIE",
                                                "cookies",
                                                "impact:",
                                                "Impact",
                                                ":",
                                                "read more",
                                                "read  more",
                                                "gdi",
                                                "GD",
                                                "out-of-bounds",
                                                "out",
                                                "-",
                                                "_",
                                                "1",
                                                "a",
                                                " ",
                                                "\t",
                                                "\n",
                                                ".",
                                                "\u0301",
                                                "\u00e9",
                                                "\u00a0",
                                                "\u3000",
                                                "\u4e2d",
                                                "\U00031350",
                                                "\u017f",
                                                "\u212a",
                                                "\u0130",
                                                "co\u212aie",
                                                "\xff",
                                                "\xc3",
                                                "\xe4\xb8",
                                                "\xed\xa0\x80"};

TEST(WordTerms, AnswersAsItsPattern) {
  const WordTerms terms = {"cookie", "impact:", "read more", "gdi", "out-of-bounds"};
  // The reference pattern is written out by hand, with its hyphens escaped, rather than built the
  // way WordTerms builds its own, so a fault in that building shows up here.
  const text::Regex pattern = word_regex(R"((?i)\b(?:cookie|impact:|read more|gdi|out\-of\-bounds)\b)");
  // Texts that hold "ſ", the Kelvin sign or "İ" go to the pattern inside `matches`, and the others
  // go to the scan, so these pieces reach both routes.
  for (const std::string& text : random_texts(k_word_pieces, 4000, 8)) {
    EXPECT_EQ(terms.matches(text), pattern.is_match(text)) << text;
  }
}

TEST(Needles, FindAsTheFirstOfTheSearches) {
  // Single bytes, pairs, needles inside others and CJK characters that share their first bytes.
  const std::vector<std::string_view> list = {"{", "ab", "abc", "bca", "\u4e2d\u6587", "\u4e2d\u95f4", "c d", "\u6587"};
  // "{" is a needle of one byte and the rest go through the prefix scan, so both halves of the
  // candidate search are exercised.
  const Needles needles(list);
  const std::vector<std::string> pieces = {"a", "b", "c", " ", "d", "{", "\u4e2d", "\u6587", "\u95f4", "x"};
  for (const std::string& text : random_texts(pieces, 3000, 12)) {
    std::optional<Needles::Hit> expected;
    std::size_t present = 0;
    // The reference takes each needle's leftmost place and replaces the best only on a strictly
    // smaller position, so on a tie the earlier needle wins: at "abc", "ab" (index 1) beats "abc"
    // (index 2).
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t at = text.find(list[i]);
      // Each needle adds at most one, which is the count `count_in` promises.
      present += at != std::string::npos ? 1 : 0;
      if (at != std::string::npos && (!expected || at < expected->pos)) {
        expected = Needles::Hit{at, i};
      }
    }
    const auto hit = needles.find(text);
    // ASSERT stops this text here, so the dereferences below run only when both sides hold a hit.
    ASSERT_EQ(hit.has_value(), expected.has_value()) << text;
    if (hit) {
      EXPECT_EQ(hit->pos, expected->pos) << text;
      EXPECT_EQ(hit->needle, expected->needle) << text;
    }
    EXPECT_EQ(needles.count_in(text), present) << text;
  }
}

TEST(WhiteSpaceLength, AgreesWithTheUnicodeProperty) {
  // Every code point from 1 to U+10FFFF, skipping the surrogates, which UTF-8 cannot encode.
  for (char32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) {
      continue;
    }
    std::string encoded;
    // Hand-made UTF-8 by length: U+3000 gives 0xE0|0x3 = E3, then 0x80|0 and 0x80|0, i.e. E3 80
    // 80.
    if (c < 0x80) {
      encoded += static_cast<char>(c);
    } else if (c < 0x800) {
      encoded += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      encoded += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      encoded += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                  static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    // The trailing "x" leaves bytes after the character, so a scan that reads past its end or
    // stops at the text's end is caught; the answer must be the whole encoding or 0.
    ASSERT_EQ(white_space_length(encoded + "x", 0), text::is_white_space(c) ? encoded.size() : 0U)
        << static_cast<std::uint32_t>(c);
  }
  // A cut sequence is no white space.
  EXPECT_EQ(white_space_length("\xe3\x80", 0), 0U);
  // A lead byte of two-byte white space with its second byte missing.
  EXPECT_EQ(white_space_length("\xc2", 0), 0U);
}

TEST(WordAndLetterCounts, AgreeWithTheCharacterWalks) {
  const std::vector<std::string> pieces = {
      "word",   "W",      " ",      "  ",     "\t",           "\n",
      "\u00a0", "\u3000", "\u2028", "\u0085", "\u4e2d\u6587", "\u00e9",
      "\u0301", "7",      ".",      "\xff",   "\xe2\x80",     "The quick brown fox jumps over the lazy dog "};
  for (const std::string& text : random_texts(pieces, 3000, 30)) {
    EXPECT_EQ(word_count(text), text::split_whitespace(text).size()) << text;
    // With a limit of 3 the count stops at three words.
    EXPECT_EQ(word_count(text, 3), std::min<std::size_t>(3, text::split_whitespace(text).size())) << text;
    EXPECT_EQ(count_letters(text), text::letter_count(text)) << text;
  }
}

TEST(LowerForAsciiTests, FindsWhatTheFullLowerCaseHolds) {
  // "Ki", "I", "n" and "K" next to the Kelvin sign and "İ" build texts whose full lower case gains
  // ASCII letters: the Kelvin sign followed by "in" lower-cases to "kin".
  const std::vector<std::string> pieces = {"Ki", "\u212a", "\u0130", "I", "n", "K", "\u00c9", "\u03a3", "x", " "};
  const std::vector<std::string> needles = {"ki", "kin", "in", "i", "k", "n", "x k"};
  for (const std::string& text : random_texts(pieces, 2000, 6)) {
    const std::string full = text::to_lower(text);
    const std::string lower = lower_for_ascii_tests(text);
    for (const std::string& needle : needles) {
      EXPECT_EQ(lower.find(needle) != std::string::npos, full.find(needle) != std::string::npos) << text;
      // Prefixes are checked as well as substrings, since `lower_for_ascii_tests` promises both.
      EXPECT_EQ(lower.starts_with(needle), full.starts_with(needle)) << text;
    }
  }
}

} // namespace
} // namespace cti::summarizer
