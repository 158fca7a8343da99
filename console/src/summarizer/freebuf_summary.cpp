/*
 * Builds a short summary from FreeBuf article text that has already been cleaned. If
 * find_summary_section finds a section, build_summary_alt returns it as it is. Otherwise it strips
 * share and byline lines, drops header and non-body lines, takes the lead sentence, adds further
 * sentences until it reaches limits.min_sentences, and cuts the result to limits.max_len bytes.
 * Sentences are found by a byte scan for the ASCII and fullwidth marks and are joined with nothing
 * between them. Duplicates are detected by comparing the sentences with their white space removed.
 */
#include "summarizer/freebuf_summary.hpp"

#include <algorithm>
#include <array>

#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

constexpr std::string_view k_portal_name = "FreeBuf";
// A line that names k_portal_name and any one of these is a header line, whatever its length.
constexpr std::array<std::string_view, 3> k_portal_channels = {"主站", "分类", "网络安全行业门户"};
constexpr std::array<std::string_view, 16> k_menu_words = {
    "云安全", "AI安全", "开发安全", "终端安全", "数据安全", "Web安全", "基础安全", "资讯",
    "快讯",   "专题",   "专栏",     "工具",     "招聘",     "投稿",    "登录",     "注册"};
// Any one of these anywhere in the trimmed line drops the line from the summary, even when the
// rest of it is prose.
constexpr std::array<std::string_view, 19> k_non_body_markers = {
    "上一篇", "下一篇", "相关阅读", "相关文章", "热门文章", "推荐阅读", "标签", "版权", "免责声明",  "转载",
    "来源：", "编辑：", "作者：",   "收藏",     "点赞",     "分享",     "评论", "扫码", "关注公众号"};

const Needles& portal_channels() {
  static const Needles channels(k_portal_channels);
  return channels;
}

const Needles& menu_words() {
  static const Needles words(k_menu_words);
  return words;
}

const Needles& non_body_markers() {
  static const Needles markers(k_non_body_markers);
  return markers;
}

// Three menu words within 60 characters make a header line; a 70-character line with five menu
// words is not one.
constexpr std::size_t k_min_menu_words = 3;
constexpr std::size_t k_max_menu_chars = 60;

// The length of the sentence mark at byte `pos` of `text` ('.', '!', '?', '。', '！' or '？'), 0
// when none starts there. The marks start with an ASCII byte or a lead byte, which no other
// character holds, so a byte scan finds just the marks that walking the characters would.
std::size_t mark_length(std::string_view text, std::size_t pos) {
  switch (static_cast<unsigned char>(text[pos])) {
  case '.':
  case '!':
  case '?':
    return 1;
  case 0xE3:
  case 0xEF: {
    // substr stops at the end of the text, so a lead byte in the last two bytes gives a short view
    // that matches no mark, and the result is 0.
    const std::string_view rest = text.substr(pos, 3);
    return rest == "\u3002" || rest == "\uFF01" || rest == "\uFF1F" ? 3 : 0;
  }
  default:
    return 0;
  }
}

// This is the duplicate key: two sentences that differ only in white space give the same key.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t space = white_space_length(text, pos); space != 0) {
      pos += space;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

// The text up to and including its first sentence mark, else its first line; trimmed.
std::string_view lead_sentence(std::string_view paragraph) {
  // The first mark found ends the lead, wherever it falls in the paragraph.
  for (std::size_t pos = 0; pos < paragraph.size(); ++pos) {
    if (const std::size_t mark = mark_length(paragraph, pos); mark != 0) {
      return text::trim(paragraph.substr(0, pos + mark));
    }
  }
  // With no mark, find returns npos, so substr keeps the text up to the first newline, or the
  // whole paragraph when it has none.
  return text::trim(paragraph.substr(0, paragraph.find('\n')));
}

} // namespace

std::vector<std::string> split_cjk_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  // Each piece runs from the end of the previous mark through the next one. A piece left empty by
  // trimming is dropped, but start still moves past it.
  auto emit = [&](std::size_t end) {
    if (const std::string_view piece = text::trim(text.substr(start, end - start)); !piece.empty()) {
      sentences.emplace_back(piece);
    }
    start = end;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t mark = mark_length(text, pos); mark != 0) {
      pos += mark;
      emit(pos);
    } else {
      // Example: "A。B" gives "A。" here and "B" from the final emit.
      ++pos;
    }
  }
  // Text after the last mark becomes the last sentence, so a text with no marks gives one
  // sentence.
  emit(text.size());
  return sentences;
}

bool is_freebuf_header_line(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.find(k_portal_name) != std::string_view::npos && portal_channels().any_in(trimmed)) {
    return true;
  }
  return menu_words().count_in(trimmed) >= k_min_menu_words && text::char_count(trimmed) <= k_max_menu_chars;
}

bool is_freebuf_body_line(std::string_view line) { return !non_body_markers().any_in(text::trim(line)); }

std::string build_summary_alt(std::string_view title_text, std::string_view text, const SummaryLimits& limits) {
  // A found section is returned as it is, without the line filters, the sentence count or the
  // max_len cut below.
  if (auto section = find_summary_section(text)) {
    return std::move(*section);
  }
  const std::string body = strip_byline_prefix(title_text, strip_share_lines(text));
  std::vector<std::string> lines;
  for (const std::string_view raw : text::lines(body)) {
    const std::string_view line = text::trim(raw);
    // A line is kept only when it is non-empty, is not a header line and holds no non-body marker.
    if (!line.empty() && !is_freebuf_header_line(line) && is_freebuf_body_line(line)) {
      lines.emplace_back(line);
    }
  }
  const std::string filtered = join(lines, "\n");

  // The kept lines hold no blank line, so the filtered text is one paragraph and gives one lead.
  std::vector<std::string> chosen;
  if (const std::string_view lead = lead_sentence(text::trim(filtered)); !lead.empty()) {
    chosen.emplace_back(lead);
  }
  // Example: with min_sentences 3, the lead is followed by the first two sentences of filtered
  // whose keys differ from every key already taken. When filtered has a mark, its first sentence
  // equals the lead, so the lead's key blocks that repeat.
  if (chosen.size() < limits.min_sentences) {
    std::vector<std::string> compact;
    for (const std::string& sentence : chosen) {
      compact.push_back(without_white_space(sentence));
    }
    for (std::string& sentence : split_cjk_sentences(filtered)) {
      if (chosen.size() >= limits.min_sentences) {
        break;
      }
      std::string key = without_white_space(sentence);
      if (std::find(compact.begin(), compact.end(), key) == compact.end()) {
        compact.push_back(std::move(key));
        chosen.push_back(std::move(sentence));
      }
    }
  }

  // The joined summary is split again so that the test below looks at its own first sentence.
  std::string summary = join(chosen, "");
  const std::vector<std::string> sentences = split_cjk_sentences(summary);
  // The first sentence is dropped only when another one remains, so this step never empties the
  // summary. It is dropped when it contains the title or reads as a header line.
  if (sentences.size() >= 2) {
    const std::string_view first = text::trim(sentences.front());
    const std::string_view title = text::trim(title_text);
    if ((!title.empty() && first.find(title) != std::string_view::npos) || is_freebuf_header_line(first)) {
      summary = join(std::span(sentences).subspan(1), "");
    }
  }
  // The byte cut comes last, after the first sentence may have been dropped, and the result is
  // trimmed again.
  return std::string(text::trim(text::cut_to_bytes(summary, limits.max_len)));
}

} // namespace cti::summarizer
