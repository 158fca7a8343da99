/*
 * Tests the UTF-8 decoder, encoder, validator, repairer, streaming checker and byte-order-mark
 * helpers against one another. decode_all drives decode_at over a whole text under a chosen
 * replacement policy. The randomized tests build texts from pieces that sit on the edges of the
 * lead and continuation byte ranges, then require is_valid_utf8, to_valid_utf8 and Utf8Checker to
 * agree with what the decoder yields. Fixed seeds make every round reproducible.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace cti::text {
namespace {

// The loop ends only because each decode_at call moves `pos` forward, past one whole sequence or
// past the bytes it replaced.
std::vector<char32_t> decode_all(std::string_view text, Replacement policy) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    out.push_back(decode_at(text, pos, policy));
  }
  return out;
}

constexpr char32_t k_fffd = 0xFFFD;

TEST(Utf8, DecodesWellFormedSequencesWhateverThePolicy) {
  // One well-formed sequence of each length from one to four bytes, so neither policy has anything
  // to replace.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::vector<char32_t> expected{U'a', 0xE9, 0x20AC, 0x1F600};
  EXPECT_EQ(decode_all(text, Replacement::each_byte), expected);
  EXPECT_EQ(decode_all(text, Replacement::maximal_subpart), expected);
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(to_valid_utf8(text), text);
}

TEST(Utf8, AppendsTheSequenceThatDecodesBackToTheCodePoint) {
  // Each value is the lowest or highest code point of a sequence length, from NUL to the top of
  // Unicode. Decoding from 1, after the leading "a", checks that decode_at takes exactly the
  // appended bytes and stops at the end.
  for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string text = "a";
    append_utf8(text, c);
    std::size_t pos = 1;
    EXPECT_EQ(decode_at(text, pos), c);
    EXPECT_EQ(pos, text.size());
    EXPECT_TRUE(is_valid_utf8(text));
  }
  std::string euro;
  append_utf8(euro, U'\u20AC');
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

// Each ill-formed input, as decoded one U+FFFD per byte and one per maximal subpart.
TEST(Utf8, IllFormedSequencesFollowTheReplacementPolicy) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::vector<char32_t> each_byte;
    std::vector<char32_t> maximal_subpart;
  };
  // Under maximal_subpart, a cut prefix that could still begin a valid sequence is one U+FFFD, as
  // with "\xE2\x82". Surrogate, overlong and above-range sequences fail on their second byte, so
  // every byte gets its own replacement under both policies.
  const Case cases[] = {
      {"stray continuation", "\x80x", {k_fffd, U'x'}, {k_fffd, U'x'}},
      {"impossible lead", "\xFF\xC0\xF5", {k_fffd, k_fffd, k_fffd}, {k_fffd, k_fffd, k_fffd}},
      {"cut two-byte at end", "a\xC3", {U'a', k_fffd}, {U'a', k_fffd}},
      {"cut three-byte at end", "\xE2\x82", {k_fffd, k_fffd}, {k_fffd}},
      {"cut four-byte before ASCII", "\xF0\x9F\x98x", {k_fffd, k_fffd, k_fffd, U'x'}, {k_fffd, U'x'}},
      {"surrogate", "\xED\xA0\x80", {k_fffd, k_fffd, k_fffd}, {k_fffd, k_fffd, k_fffd}},
      {"overlong slash", "\xE0\x80\xAF", {k_fffd, k_fffd, k_fffd}, {k_fffd, k_fffd, k_fffd}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {k_fffd, k_fffd, k_fffd, k_fffd}, {k_fffd, k_fffd, k_fffd, k_fffd}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes, Replacement::each_byte), c.each_byte) << c.name;
    EXPECT_EQ(decode_all(c.bytes, Replacement::maximal_subpart), c.maximal_subpart) << c.name;
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.name;
    std::string replaced;
    // Each U+FFFD becomes its three-byte encoding. Every other code in these cases is ASCII, so
    // one char holds it.
    for (char32_t code : c.maximal_subpart) {
      replaced += code == k_fffd ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(code));
    }
    EXPECT_EQ(to_valid_utf8(c.bytes), replaced) << c.name;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.name;
  }
}

// A U+FFFD written in the text is well-formed, so it is neither rejected nor counted as a repair.
TEST(Utf8, AWellFormedReplacementCharacterIsKept) {
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_EQ(to_valid_utf8("ok \xEF\xBF\xBD"), "ok \xEF\xBF\xBD");
}

// The validation and the repair skip well-formed runs without decoding them; they must agree with
// the decoder byte for byte, on texts mixing ASCII runs, sequences and the bytes that bound them.
TEST(Utf8, ValidationAndRepairAgreeWithTheDecoder) {
  // The continuation bytes at 80, 8F, 90, 9F, A0 and BF bound the second-byte ranges that the E0,
  // ED, F0 and F4 leads allow. C0, F5 and FF can never lead, so every combination of these edges
  // gets exercised.
  const std::vector<std::string> pieces = {
      "a",
      "plain ASCII text",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xEF\xBF\xBD",
      "\x80",
      "\x8F",
      "\x90",
      "\x9F",
      "\xA0",
      "\xBF",
      "\xC0",
      "\xC2",
      "\xDF",
      "\xE0",
      "\xED",
      "\xEF",
      "\xF0",
      "\xF4",
      "\xF5",
      "\xFF",
  };
  std::mt19937 rng(3);
  for (int round = 0; round < 20'000; ++round) {
    std::string bytes;
    // Zero to eleven pieces, so the empty text is covered too.
    for (std::size_t n = rng() % 12; n > 0; --n) {
      bytes += pieces[rng() % pieces.size()];
    }
    bool well_formed = true;
    std::string repaired;
    for (std::size_t pos = 0; pos < bytes.size();) {
      const std::size_t start = pos;
      const char32_t code = decode_at(bytes, pos, Replacement::maximal_subpart);
      const std::string_view taken = std::string_view(bytes).substr(start, pos - start);
      // The decoder returns 0xFFFD both for a repair and for a U+FFFD that is really there.
      // Comparing the bytes it took with that encoding tells the two apart.
      const bool replaced = code == k_fffd && taken != "\xEF\xBF\xBD";
      well_formed = well_formed && !replaced;
      repaired += replaced ? std::string("\xEF\xBF\xBD") : std::string(taken);
    }
    ASSERT_EQ(is_valid_utf8(bytes), well_formed) << round;
    ASSERT_EQ(to_valid_utf8(bytes), repaired) << round;
  }
}

// The pieces a text arrives in must not change the verdict: every text of the mix above, cut
// at every pair of places, is judged as is_valid_utf8 judges it whole.
TEST(Utf8Checker, AgreesWithTheWholeTextWhereverItIsCut) {
  // Cut prefixes such as "\xED\xA0" and "\xF4\x90" make the pieces end in the middle of sequences.
  const std::vector<std::string> pieces = {"a",        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\x80",     "\xC2",     "\xE0",         "\xED\xA0",
                                           "\xF4\x90", "\xF0",     "\xFF"};
  std::mt19937 rng(5);
  for (int round = 0; round < 3'000; ++round) {
    std::string bytes;
    for (std::size_t n = rng() % 8; n > 0; --n) {
      bytes += pieces[rng() % pieces.size()];
    }
    const std::string_view text = bytes;
    // Both cut points range over every offset, ends included, so empty feeds and two cuts at one
    // place are tried. The work is quadratic in the text length each round.
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        Utf8Checker checker;
        // `&&` stops feeding at the first false, and the verdict is then false. complete() is
        // still needed, because a text ending in a cut lead passes every feed and is not valid.
        const bool fed = checker.feed(text.substr(0, first)) && checker.feed(text.substr(first, second - first)) &&
                         checker.feed(text.substr(second));
        ASSERT_EQ(fed && checker.complete(), is_valid_utf8(text)) << round << " cut at " << first << ", " << second;
      }
    }
  }
}

TEST(Utf8, WithoutBomDropsOnlyALeadingMark) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(without_bom(bom + "1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(without_bom(bom), "");
  EXPECT_EQ(without_bom("a" + bom), "a" + bom);
  // Only a prefix of the mark, so nothing is dropped.
  EXPECT_EQ(without_bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(Utf8, AByteOrderMarkNamesItsEncoding) {
  using namespace std::string_view_literals;
  // The sv literals keep the embedded NULs that a plain char pointer would stop at. "\xFF\xFE\0\0"
  // must read as UTF-32LE, while "\xFF\xFE<\0" reads as UTF-16LE.
  const struct {
    std::string_view bytes;
    const char* encoding; // none when null
    std::size_t size;
  } cases[] = {
      {"\xEF\xBB\xBF<p>"sv, "UTF-8", 3}, {"\xFE\xFF\0<"sv, "UTF-16BE", 2},
      {"\xFF\xFE<\0"sv, "UTF-16LE", 2},  {"\0\0\xFE\xFF"sv, "UTF-32BE", 4},
      {"\xFF\xFE\0\0"sv, "UTF-32LE", 4}, {"<p>"sv, nullptr, 0},
      {"\xEF\xBB"sv, nullptr, 0},        {"\xFE"sv, nullptr, 0},
      {"a\xFF\xFE"sv, nullptr, 0},
  };
  for (const auto& [bytes, encoding, size] : cases) {
    const auto mark = byte_order_mark(bytes);
    // PrintToString escapes the binary bytes in the failure message.
    ASSERT_EQ(mark.has_value(), encoding != nullptr) << testing::PrintToString(bytes);
    if (mark) {
      EXPECT_STREQ(mark->encoding, encoding);
      EXPECT_EQ(mark->size, size);
    }
  }
}

} // namespace
} // namespace cti::text
