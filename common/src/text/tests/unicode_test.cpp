#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/unicode.hpp"

namespace cti::text {
namespace {

using Views = std::vector<std::string_view>;

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2028'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B')); // zero-width space is a format character
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_alphabetic(U'\u24B6')); // circled letter
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_uppercase(U'\u00C9'));
  EXPECT_TRUE(is_lowercase(U'\u00DF'));
  EXPECT_FALSE(is_lowercase(U'\u4E2D'));
  EXPECT_TRUE(is_word_char(U'\u0301'));  // combining accent
  EXPECT_TRUE(is_word_char(U'\u203F'));  // connector punctuation
  EXPECT_FALSE(is_word_char(U'\u00B2')); // superscript two is no decimal digit
  EXPECT_FALSE(is_word_char(U'-'));
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : {
           Case{"", ""}, Case{" \t\r\n", ""}, Case{" \u2003 ", ""}, Case{"  k1  ", "k1"},
           Case{"\u00A0\t a b \u3000", "a b"}, Case{"\u00A0\u3000 a b\t\u2029\n", "a b"},
           Case{"\xC2\xA0key\xE3\x80\x80", "key"},   // NO-BREAK SPACE, IDEOGRAPHIC SPACE
           Case{"\xE2\x80\xA8 a b \xC2\x85", "a b"}, // LINE SEPARATOR, NEXT LINE
           Case{"\xE2\x80\x8B"
                "a",
                "\xE2\x80\x8B"
                "a"}, // ZERO WIDTH SPACE is not white space
           Case{"\u200Bx\u200B", "\u200Bx\u200B"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"}, Case{" \xFF ", "\xFF"},
           Case{"a\xC2", "a\xC2"}, // a cut sequence stays
       }) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  }
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a \u00A0"), "  a");
  EXPECT_TRUE(is_blank(" \u2003\r\n"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Unicode, LowerCaseIsTheFullRootMapping) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : {
           Case{"ABC def", "abc def"}, Case{"Cozy BEAR", "cozy bear"},
           Case{"\u0130", "i\u0307"},                                    // İ becomes two characters, not the Turkish i
           Case{"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"}, // final sigma
           Case{"ΟΔΟΣ ΣΑ", "οδος σα"},                                   // final sigma at the end of a word
           Case{"ÄÖÜ", "äöü"}, Case{"\u00C9COLE \u4E2D", "\u00E9cole \u4E2D"},
           Case{"A\xFF"
                "B",
                "a\xFF"
                "b"}, // ill-formed bytes are copied
       }) {
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  }
}

// to_lower hands only the pieces with characters outside ASCII to ICU; the whole text lowered
// at once (as LowerCased does) must come out the same, final sigmas included.
TEST(Unicode, LowerCaseOfPiecesIsThatOfTheWholeText) {
  const std::vector<std::string> pieces = {"A",      "b",      " ",      "\n",     "\t",     ".",
                                           "\u03A3", "\u039F", "\u0130", "\u1E9E", "\u00C4", "\u4E2D",
                                           "\u00A0", "'",      "\xFF",   "\u212A", "9"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = 0; n < 12; ++n) {
      text += pieces[piece(random)];
    }
    ASSERT_EQ(to_lower(text), LowerCased(text).text()) << text;
  }
}

TEST(Unicode, LowerCasedMapsOffsetsBackWithoutSplittingCharacters) {
  // "İ" (2 bytes) lower-cases to "i̇" (3 bytes); "ẞ" (3 bytes) to "ß" (2 bytes).
  const LowerCased lower("A\u0130b\u1E9Ec \u039F\u03A3");
  EXPECT_EQ(lower.text(), "ai\u0307b\u00DFc \u03BF\u03C2");
  struct Case {
    std::size_t lower;
    std::size_t floor;
    std::size_t ceil;
  };
  for (const Case& c : {
           Case{0, 0, 0},
           Case{1, 1, 1}, // "a", then the start of "i̇"
           Case{2, 1, 3},
           Case{3, 1, 3}, // inside "i̇": the whole "İ"
           Case{4, 3, 3},
           Case{5, 4, 4}, // "b", then "ß" from "ẞ"
           Case{6, 4, 7},
           Case{7, 7, 7}, // inside "ß", then "c"
           Case{9, 9, 9},
           Case{11, 11, 11}, // "ο", then the final "ς"
           Case{13, 13, 13},
           Case{99, 13, 13},
       }) {
    EXPECT_EQ(lower.source_floor(c.lower), c.floor) << c.lower;
    EXPECT_EQ(lower.source_ceil(c.lower), c.ceil) << c.lower;
  }
  const LowerCased ascii("Cobalt STRIKE");
  EXPECT_EQ(ascii.text(), "cobalt strike");
  EXPECT_EQ(ascii.source_floor(7), 7u);
  EXPECT_EQ(LowerCased(std::string("\u00C4\xFF")).text(), to_lower(std::string("\u00C4\xFF")));
}

TEST(Unicode, CutsNeverSplitACharacter) {
  const std::string text = "ab\xE2\x82\xAC"
                           "c"; // "ab€c"
  EXPECT_EQ(cut_to_bytes(text, 2), "ab");
  EXPECT_EQ(cut_to_bytes(text, 3), "ab");
  EXPECT_EQ(cut_to_bytes(text, 4), "ab");
  EXPECT_EQ(cut_to_bytes(text, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(cut_to_bytes(text, 100), text);
  // A stray continuation byte is a character of its own, so a cut may fall right after it.
  const std::string stray = "a\x82\x82"
                            "b";
  EXPECT_EQ(floor_char_boundary(stray, 2), 2u);
  EXPECT_EQ(char_count(text), 4u);
  EXPECT_EQ(char_count(stray), 4u);
}

TEST(Unicode, LetterCount) {
  EXPECT_EQ(letter_count("a1 \xC3\xA9\xE6\x97\xA5-\xFF"
                         "b"),
            4u); // a, é, 日 and b; the stray byte is none
  EXPECT_EQ(letter_count(""), 0u);
}

TEST(Unicode, Lines) {
  EXPECT_EQ(lines("a\nb\r\nc"), (Views{"a", "b", "c"}));
  EXPECT_EQ(lines("a\n"), (Views{"a"}));
  EXPECT_EQ(lines("a\n\n"), (Views{"a", ""}));
  EXPECT_EQ(lines("\n"), (Views{""}));
  EXPECT_EQ(lines(""), Views{});
  EXPECT_EQ(lines("a\rb\r"), (Views{"a\rb\r"}));
}

TEST(Unicode, SplitWhitespace) {
  EXPECT_EQ(split_whitespace("  one\u00A0two\tthree\n"), (Views{"one", "two", "three"}));
  EXPECT_EQ(split_whitespace("  APT\t29\u2003x "), (Views{"APT", "29", "x"}));
  EXPECT_EQ(split_whitespace(" \u3000 "), Views{});
}

} // namespace
} // namespace cti::text
