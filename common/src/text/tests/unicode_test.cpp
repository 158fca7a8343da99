#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/unicode.hpp"

namespace cti::text {
namespace {

using Views = std::vector<std::string_view>;

TEST(Unicode, DecodesAndReplacesIllFormedBytesOneAtATime) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3";
  std::vector<char32_t> decoded;
  for (std::size_t pos = 0; pos < text.size();) {
    decoded.push_back(decode_at(text, pos));
  }
  EXPECT_EQ(decoded, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD}));
  // Surrogates and overlong forms are ill-formed.
  const std::string surrogate = "\xED\xA0\x80";
  std::size_t pos = 0;
  EXPECT_EQ(decode_at(surrogate, pos), 0xFFFDu);
  EXPECT_EQ(pos, 1u);
}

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
  EXPECT_EQ(trim("\u00A0\u3000 a b\t\u2029\n"), "a b");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a \u00A0"), "  a");
  EXPECT_EQ(trim(""), "");
  EXPECT_TRUE(is_blank(" \u2003\r\n"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Unicode, LowerCaseIsTheFullRootMapping) {
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");                                    // İ becomes two characters
  EXPECT_EQ(to_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2"); // final sigma
  EXPECT_EQ(to_lower("\u00C9COLE \u4E2D"), "\u00E9cole \u4E2D");
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\xFF"
            "b");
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
  EXPECT_EQ(split_whitespace(" \u3000 "), Views{});
}

} // namespace
} // namespace cti::text
