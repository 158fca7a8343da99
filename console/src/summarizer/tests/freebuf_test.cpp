/*
 * Tests the cleaning and summary code for a Chinese-language source. It covers the line
 * classifiers for navigation, page chrome, portal headers and body markers, and the cleaner that
 * cuts the article body out of a page dump, using the title or, failing that, the first long prose
 * line. It also covers a sentence splitter for Chinese and Latin end marks and the alternative
 * summary builder. Most tests are tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repeat.hpp"
#include "summarizer/freebuf_cleaner.hpp"
#include "summarizer/freebuf_summary.hpp"

namespace cti::summarizer {
namespace {

using ::cti::test::repeat;

// Every item, the last included, gets a trailing newline.
std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += item + "\n";
  }
  return out;
}

TEST(IsFreebufNavLine, WordCountAndLength) {
  const std::string two_words = "登录 注册 "; // 6 characters
  struct Case {
    std::string line;
    bool nav;
  };
  // Going from 74 to 75 trailing x's turns a navigation line into an ordinary one. Two more
  // leading words let the longer line count again, and surrounding blanks are ignored.
  const std::vector<Case> cases = {
      {"登录", false},
      {"登录 登录 登录", false},
      {two_words + repeat("x", 74), true},
      {two_words + repeat("x", 75), false},
      {"搜索 漏洞 " + two_words + repeat("x", 75), true},
      {"  主站 分类  ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_freebuf_nav_line(c.line), c.nav) << c.line;
  }
}

TEST(IsFreebufChromeLine, TimestampsWidgetsAndSeparators) {
  struct Case {
    std::string line;
    bool chrome;
  };
  // Zero-padded date and time stamps, a reading count of up to 40 characters, separator marks
  // alone and the empty line count as chrome.
  const std::vector<Case> cases = {
      {"2024-05-01 10:30", true},
      {" 10:30:15 ", true},
      {"2024-5-1", false},
      {"2024-05-01 news", false},
      {"阅读" + repeat("字", 38), true},
      {"阅读" + repeat("字", 39), false},
      {"-----", true},
      {"···", true},
      {"•.-", true},
      {"--a--", false},
      {"", true},
      {"正文内容", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_freebuf_chrome_line(c.line), c.chrome) << c.line;
  }
}

TEST(CleanFreebufText, Cases) {
  // s27 is one character short of the 28 a prose line needs to start the body. far puts s28 after
  // 250 lines, beyond the prose scan.
  const std::string s27 = repeat("一", 26) + "。";
  const std::string s28 = repeat("二", 27) + "。";
  std::vector<std::string> far = {"主站 分类 登录"};
  for (int i = 0; i < 249; ++i) {
    far.emplace_back("x");
  }
  far.push_back(s28);
  struct Case {
    std::string name;
    std::string text;
    std::string title;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", "标题", ""},
      {"the body after the title's second appearance, without chrome, attribution and footer",
       lines({"主站 分类 登录", "首页 > 资讯 > 标题文字", "2024-05-01 10:30", "标题文字", "正文第一行。",
              "本文由：张三", "本文由他人转发的内容保留", "阅读 100", "正文第二行。", "Copyright 2024", "尾部内容"}),
       " 标题文字 ", "正文第一行。\n本文由他人转发的内容保留\n正文第二行。"},
      {"a title only on the last line leaves nothing", lines({"正文第一行。", "标题文字"}), "标题文字", ""},
      {"the first kept line with the title goes, later ones stay",
       lines({"标题文字", "标题文字", "又见标题文字", "正文。", "再见标题文字"}), "标题文字", "正文。\n再见标题文字"},
      {"without the title, the first prose line of 28 characters starts the body",
       lines({"主站 分类 登录", s27, s28, "三三。"}), "", s28 + "\n三三。"},
      {"a title found nowhere falls back to the prose scan", lines({"菜单", s28}), "不在文中", s28},
      {"no prose line in the first 250: the start skips the leading navigation lines", lines(far), "",
       lines(std::vector<std::string>(far.begin() + 1, far.end())).substr(0, 249 * 2 + s28.size())},
      {"navigation lines only", lines({"主站 分类", "登录 注册"}), "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_freebuf_text(c.text, c.title), c.expected) << c.name;
  }
}

TEST(SplitCjkSentences, ChineseAndLatinMarks) {
  const std::vector<std::string> expected = {"甲，乙；丙。", "丁！", "戊？", "Done.", "己"};
  // The full-width comma and semicolon do not split, and blanks between pieces are trimmed away.
  EXPECT_EQ(split_cjk_sentences(" 甲，乙；丙。丁！ 戊？Done. 己 "), expected);
  EXPECT_TRUE(split_cjk_sentences("  ").empty());
}

TEST(IsFreebufHeaderLine, PortalAndMenuLines) {
  EXPECT_TRUE(is_freebuf_header_line("FreeBuf 网络安全行业门户"));
  EXPECT_FALSE(is_freebuf_header_line("FreeBuf 报道了此事"));
  // Three menu words with 52 trailing characters still make a header line and 53 do not; two menu
  // words alone do not.
  EXPECT_TRUE(is_freebuf_header_line("资讯 快讯 专题" + repeat("x", 52)));
  EXPECT_FALSE(is_freebuf_header_line("资讯 快讯 专题" + repeat("x", 53)));
  EXPECT_FALSE(is_freebuf_header_line("资讯 快讯"));
}

TEST(IsFreebufBodyLine, Markers) {
  EXPECT_FALSE(is_freebuf_body_line("标签：漏洞"));
  EXPECT_FALSE(is_freebuf_body_line("请关注公众号"));
  EXPECT_FALSE(is_freebuf_body_line("来源：某网站"));
  // The full-width colon after 来源 marks a source line, while the ASCII colon passes as body.
  EXPECT_TRUE(is_freebuf_body_line("来源:某网站"));
  EXPECT_TRUE(is_freebuf_body_line("攻击者利用漏洞。"));
}

TEST(BuildSummaryAlt, Cases) {
  const std::string menu_sentence = "云安全 AI安全 数据安全。";
  struct Case {
    std::string name;
    std::string title;
    std::string text;
    std::string summary;
  };
  // Without a sentence mark, the first line is taken and the whole text follows it. A sentence
  // holding the title is dropped unless nothing else is left. Of two sentences that differ only in
  // blanks, the first one is kept.
  const std::vector<Case> cases = {
      {"empty", "标题", "", ""},
      {"no sentence mark: the first line, then the whole text", "", "第一行内容\n第二行内容",
       "第一行内容第一行内容\n第二行内容"},
      {"a first sentence that holds the title goes", "重大漏洞", "今日重大漏洞曝光。攻击者利用该漏洞。",
       "攻击者利用该漏洞。"},
      {"a one-sentence summary keeps it", "重大漏洞", "今日重大漏洞曝光。", "今日重大漏洞曝光。"},
      {"a first sentence that is a menu goes", "", menu_sentence + repeat("正文内容", 15) + "。",
       repeat("正文内容", 15) + "。"},
      {"a sentence with blanks and the same without are chosen once", "",
       "攻击 者 利用 漏洞。攻击者利用漏洞。其他内容。", "攻击 者 利用 漏洞。其他内容。"},
      {"marker and menu lines never reach the summary", "",
       "标签：漏洞\n资讯 快讯 专题\n正文第一句话。正文第二句话。\n请关注公众号获取更多",
       "正文第一句话。正文第二句话。"},
      {"a summary heading gives its sentence as it is", "", "Summary: The actor hit five banks in May. Then more.",
       "The actor hit five banks in May."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_summary_alt(c.title, c.text, k_summary_limits), c.summary) << c.name;
  }
}

TEST(BuildSummaryAlt, CutsAtMaxLenAndTrims) {
  const std::string text = repeat("Word ", 400);
  // 400 repeats make 2000 bytes. The text is cut to its first 1800 bytes, which end in a space
  // that the trim removes, leaving 1799.
  EXPECT_EQ(build_summary_alt("", text, k_summary_limits), repeat("Word ", 360).substr(0, 1799));
}

} // namespace
} // namespace cti::summarizer
