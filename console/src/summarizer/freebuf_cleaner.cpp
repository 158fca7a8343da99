/*
 * Cuts the stored text of a FreeBuf page down to its article body, working line by line.
 * clean_freebuf_text trims the lines and drops blank ones, then asks body_start where the body
 * begins. From there it keeps lines until the first footer marker, skipping chrome and attribution
 * lines, and at the end drops the first kept line that holds the title. body_start and
 * reads_as_chinese_prose both call the public is_freebuf_nav_line and is_freebuf_chrome_line, so
 * changing those tests moves the start point as well as what is kept. Each word list becomes a
 * Needles object once, on first use, through a function-local static.
 */
#include "summarizer/freebuf_cleaner.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

// is_freebuf_nav_line counts these in a line with count_in; how many a line holds decides whether
// it is navigation.
constexpr std::array<std::string_view, 40> k_navigation_words = {
    "主站",     "分类",     "特色",     "热点",     "工具",     "漏洞",     "人物志",   "活动",
    "安全招聘", "攻防演练", "政策法规", "报告",     "专辑",     "培训站",   "商城",     "用户服务",
    "行业服务", "政 府",    "CNCERT",   "CNNVD",    "会员体系", "产品名录", "企业空间", "知识大陆",
    "搜索",     "创作中心", "登录",     "注册",     "云安全",   "AI安全",   "开发安全", "终端安全",
    "数据安全", "Web安全",  "基础安全", "企业安全", "关基安全", "移动安全", "系统安全", "其他安全"};
// One of these in a line of at most 40 characters makes the line chrome. Longer lines that hold
// one are kept, so prose that mentions a widget word survives.
constexpr std::array<std::string_view, 17> k_widget_words = {
    "关注",   "展开更多", "相关推荐", "文章目录", "被以下专辑收录", "收入我的专辑", "关 注", "文章数", "关注者",
    "所属地", "客服",     "微信",     "阅读",     "评论",           "点赞",         "分享",  "收藏"};
// The first line holding any of these ends the body in clean_freebuf_text, and no later line is
// kept, even one that reads as prose.
constexpr std::array<std::string_view, 9> k_footer_markers = {
    "Copyright",   "All Rights Reserved", "沪ICP备", "公安网备", "var _czc",
    "function(){", "document.",           "<script", "</script"};
constexpr std::string_view k_attribution = "本文由";
// These are what may follow k_attribution for a line to count as attribution; a line that starts
// with it and goes straight on with other text is kept.
constexpr std::array<std::string_view, 3> k_attribution_separators = {" ", "：", ":"};

const Needles& navigation_words() {
  static const Needles words(k_navigation_words);
  return words;
}

const Needles& widget_words() {
  static const Needles words(k_widget_words);
  return words;
}

const Needles& footer_markers() {
  static const Needles markers(k_footer_markers);
  return markers;
}

// Example: a 60-character line with two navigation words is navigation. A 120-character line needs
// four, so with three it stays in the body.
constexpr std::size_t k_min_nav_words = 2;
constexpr std::size_t k_min_nav_words_long = 4;
constexpr std::size_t k_max_nav_chars = 80;
constexpr std::size_t k_max_widget_chars = 40;
// reads_as_chinese_prose needs at least 28 characters and a CJK share of at least 0.4. With 30
// characters, 12 CJK gives 0.4 and passes, while 11 gives about 0.37 and fails.
constexpr std::size_t k_min_prose_chars = 28;
constexpr float k_min_cjk_share = 0.4F;
// Only the first 250 non-blank lines are searched for prose, and only when the title is not found.
constexpr std::size_t k_prose_scan_lines = 250;

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD", "HH:MM" or "HH:MM:SS", by shape only.
bool is_date_or_time(std::string_view token) {
  // Shape only: a ten-character token needs '-' at offsets 4 and 7 and digits in the other places,
  // and the field values are not range-checked.
  if (token.size() == 10) {
    return token[4] == '-' && token[7] == '-' && is_digits(token.substr(0, 4)) && is_digits(token.substr(5, 2)) &&
           is_digits(token.substr(8, 2));
  }
  // Five characters is HH:MM. Eight characters adds ':SS', which is checked only after the first
  // five have passed.
  if (token.size() == 5 || token.size() == 8) {
    return token[2] == ':' && is_digits(token.substr(0, 2)) && is_digits(token.substr(3, 2)) &&
           (token.size() == 5 || (token[5] == ':' && is_digits(token.substr(6, 2))));
  }
  return false;
}

bool is_separator(char32_t c) { return c == '-' || c == '.' || c == 0x2022 || c == 0x00B7; }

// Covers the CJK ideographs, extension A, CJK symbols and punctuation, and the halfwidth and
// fullwidth forms, so fullwidth punctuation and fullwidth letters also raise the CJK share.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// These are the fullwidth comma, the ideographic full stop, and the fullwidth exclamation,
// question and semicolon marks; one of them anywhere in the line is enough.
bool is_chinese_sentence_mark(char32_t c) {
  return c == 0xFF0C || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF1B;
}

// A line long enough, mostly CJK and punctuated like a Chinese sentence.
bool reads_as_chinese_prose(std::string_view line) {
  std::size_t chars = 0;
  std::size_t cjk = 0;
  bool punctuated = false;
  // decode_at moves pos past one character, so chars counts characters, not bytes, and the
  // 28-character floor is measured in characters.
  for (std::size_t pos = 0; pos < line.size(); ++chars) {
    const char32_t c = text::decode_at(line, pos);
    cjk += is_cjk(c) ? 1 : 0;
    punctuated = punctuated || is_chinese_sentence_mark(c);
  }
  // Returning here when there are fewer than 28 characters also keeps the division below from ever
  // having zero as its divisor. The nav and chrome tests turn away menus and widgets that could
  // otherwise pass the CJK share.
  if (chars < k_min_prose_chars || is_freebuf_nav_line(line) || is_freebuf_chrome_line(line)) {
    return false;
  }
  return static_cast<float>(cjk) / static_cast<float>(chars) >= k_min_cjk_share && punctuated;
}

bool is_attribution(std::string_view line) {
  if (!line.starts_with(k_attribution)) {
    return false;
  }
  const std::string_view rest = line.substr(k_attribution.size());
  // An empty rest means the line is exactly k_attribution.
  return rest.empty() || std::any_of(k_attribution_separators.begin(), k_attribution_separators.end(),
                                     [&](std::string_view separator) { return rest.starts_with(separator); });
}

// Where the body starts: after the title's second appearance (or its only one), else at the
// first prose line among the first 250; then past any leading navigation lines.
std::size_t body_start(const std::vector<std::string_view>& lines, std::string_view title) {
  std::size_t start = 0;
  std::vector<std::size_t> appearances;
  if (!title.empty()) {
    // The loop stops at the second appearance, so later appearances do not move the start.
    for (std::size_t i = 0; i < lines.size() && appearances.size() < 2; ++i) {
      if (lines[i].find(title) != std::string_view::npos) {
        appearances.push_back(i);
      }
    }
  }
  if (!appearances.empty()) {
    start = std::min(appearances.back() + 1, lines.size() - 1);
  } else {
    const std::size_t scanned = std::min(lines.size(), k_prose_scan_lines);
    const auto prose =
        std::find_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(scanned), reads_as_chinese_prose);
    // Finding no prose line within the scan gives 0, and so does prose on the first line.
    start = prose == lines.begin() + static_cast<std::ptrdiff_t>(scanned)
                ? 0
                : static_cast<std::size_t>(prose - lines.begin());
  }
  // Leading navigation lines are skipped. If every line is navigation, start equals lines.size()
  // and the caller keeps nothing.
  if (start == 0) {
    const auto body = std::find_if_not(lines.begin(), lines.end(), is_freebuf_nav_line);
    start = static_cast<std::size_t>(body - lines.begin());
  }
  return start;
}

} // namespace

bool is_freebuf_nav_line(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  const std::size_t words = navigation_words().count_in(trimmed);
  if (words < k_min_nav_words) {
    return false;
  }
  return text::char_count(trimmed) <= k_max_nav_chars || words >= k_min_nav_words_long;
}

bool is_freebuf_chrome_line(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  // Dates and times start with a digit.
  if (!trimmed.empty() && trimmed[0] >= '0' && trimmed[0] <= '9') {
    const std::vector<std::string_view> tokens = text::split_whitespace(trimmed);
    // Every whitespace-separated token must be a date or a time; a single other token keeps the
    // line.
    if (std::all_of(tokens.begin(), tokens.end(), is_date_or_time)) {
      return true;
    }
  }
  if (widget_words().any_in(trimmed) && text::char_count(trimmed) <= k_max_widget_chars) {
    return true;
  }
  // A line made only of separator characters is chrome. An empty line also returns true, because
  // the loop never runs.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (!is_separator(text::decode_at(trimmed, pos))) {
      return false;
    }
  }
  return true;
}

std::string clean_freebuf_text(std::string_view text, std::string_view title_text) {
  const std::string_view title = text::trim(title_text);
  std::vector<std::string_view> lines;
  for (const std::string_view line : text::lines(text)) {
    // Blank lines are dropped here, so body_start's indexes and its 250-line scan count only
    // non-blank lines.
    if (const std::string_view trimmed = text::trim(line); !trimmed.empty()) {
      lines.push_back(trimmed);
    }
  }
  if (lines.empty()) {
    return {};
  }

  std::vector<std::string> kept;
  for (std::size_t i = body_start(lines, title); i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (footer_markers().any_in(line)) {
      break;
    }
    // Chrome and attribution lines are skipped without ending the scan; only a footer marker ends
    // it.
    if (!is_freebuf_chrome_line(line) && !is_attribution(line)) {
      kept.emplace_back(line);
    }
  }
  // Only the first kept line that contains the title is erased, and any later repeat stays.
  if (!title.empty()) {
    const auto repeat = std::find_if(kept.begin(), kept.end(),
                                     [&](const std::string& line) { return line.find(title) != std::string::npos; });
    if (repeat != kept.end()) {
      kept.erase(repeat);
    }
  }
  return join(kept, "\n");
}

} // namespace cti::summarizer
