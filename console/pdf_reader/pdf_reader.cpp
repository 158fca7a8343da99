#include "pdf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void ignore_poppler_message(const std::string&, void*) {}

std::string utf8_of(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.data(), bytes.size());
}

// A word's place on the page.
struct Word {
  const poppler::text_box* box;
  double left;
  double baseline;
  double height;
  std::string text;
};

Word word_of(const poppler::text_box& box) {
  const poppler::rectf area = box.bbox();
  return {&box, area.x(), area.y() + area.height(), area.height(), utf8_of(box.text())};
}

// The width of each glyph of the word when all are as wide (to a hundredth), else 0. A word's font
// is known by its glyphs' widths: poppler names it only after looking it up on the system.
double even_glyph_width(const poppler::text_box& box) {
  const std::size_t glyphs = box.text().size();
  const double width = glyphs == 0 ? 0 : box.char_bbox(0).width();
  for (std::size_t i = 1; i < glyphs && width > 0; ++i) {
    if (std::abs(box.char_bbox(i).width() - width) > width / 100) {
      return 0;
    }
  }
  return width;
}

// Whether a gap of `gap` between two words is the blank of a monospaced font of glyphs `glyph`
// wide, or several: a whole number of glyphs. A proportional font's blank is narrower than most of
// its glyphs (half a digit in Helvetica and in Times), so its words are not a whole number of
// glyphs apart even where each holds glyphs of one width ("bad hog" in Helvetica, "2024 2048").
bool is_monospaced_blank(double gap, double glyph) {
  const double glyphs = gap / glyph;
  return glyphs > 0.5 && std::abs(glyphs - std::round(glyphs)) <= 0.05;
}

// The blocks of code of a page: the words that come one after the other in poppler's reading order,
// with no other word between them, whose glyphs are all as wide as one another (a monospaced font),
// on two lines or more; no two words of a line less than a whole number of glyphs apart, and some
// word a whole number of glyphs apart from another on its line or right of the block's left edge
// (a single-word line of digits is as even in Helvetica). Poppler may take a block apart (words
// far apart on a line go to columns of their own), so a block is laid out again from the places
// of its words.
std::vector<std::vector<Word>> code_blocks(const std::vector<poppler::text_box>& boxes) {
  const auto same_width = [](double a, double b) { return std::abs(a - b) <= b / 100; };
  std::vector<double> glyphs(boxes.size()); // of the words that may be code, else 0
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    glyphs[i] = boxes[i].rotation() == 0 && boxes[i].bbox().height() > 0 ? even_glyph_width(boxes[i]) : 0;
  }
  // Whether a word is a whole number of glyphs after the one before, on its line; two words of one
  // width apart by less are set in a proportional font, and neither is code.
  std::vector<bool> spaced(boxes.size());
  std::vector<bool> proportional(boxes.size());
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    const poppler::rectf before = boxes[i - 1].bbox();
    const poppler::rectf area = boxes[i].bbox();
    if (glyphs[i] == 0 || glyphs[i - 1] == 0 || !same_width(glyphs[i - 1], glyphs[i]) ||
        std::abs(area.bottom() - before.bottom()) > area.height() / 3) {
      continue;
    }
    spaced[i] = is_monospaced_blank(area.left() - before.right(), glyphs[i]);
    if (!spaced[i]) {
      proportional[i - 1] = true;
      proportional[i] = true;
    }
  }
  std::vector<std::vector<Word>> blocks;
  double block_glyph = 0;  // of the block being gathered, 0 when none is
  bool blank_seen = false; // two of its words are a monospaced blank apart
  const auto end_block = [&] {
    if (block_glyph == 0) {
      return;
    }
    const std::vector<Word>& block = blocks.back();
    const auto on_other_line = [&](const Word& word) {
      return std::abs(word.baseline - block.front().baseline) > word.height / 3;
    };
    const double left = std::min_element(block.begin(), block.end(), [](const Word& a, const Word& b) {
                          return a.left < b.left;
                        })->left;
    const auto indented = [&](const Word& word) { return is_monospaced_blank(word.left - left, block_glyph); };
    if (std::none_of(block.begin(), block.end(), on_other_line) ||
        (!blank_seen && std::none_of(block.begin(), block.end(), indented))) {
      blocks.pop_back(); // one line, nothing to lay out; or not told from prose
    }
    block_glyph = 0;
  };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const double glyph = proportional[i] ? 0 : glyphs[i];
    if (block_glyph > 0 && (glyph == 0 || !same_width(glyph, block_glyph))) {
      end_block();
    }
    if (glyph > 0) {
      if (block_glyph == 0) {
        blocks.emplace_back();
        block_glyph = glyph;
        blank_seen = false;
      } else {
        blank_seen = blank_seen || spaced[i];
      }
      blocks.back().push_back(word_of(boxes[i]));
    }
  }
  end_block();
  return blocks;
}

// The left edge a block of code is laid out from, and the width of its glyphs.
struct CodeEdge {
  double left;
  double glyph;
};

// The block as the page draws it: its words by line (one baseline) and place, each word at the
// column its place gives, counted in glyphs from the block's left edge, or from the edge
// `carried` from the page before when it goes on from there (at least the blank poppler saw
// after the word before); between two lines, the blank lines that their gap holds beyond the
// least gap of the block. Gives the edge it used in `edge`.
std::string laid_out_block(std::vector<Word> words, const std::optional<CodeEdge>& carried, CodeEdge& edge) {
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.baseline < b.baseline; });
  std::vector<std::vector<const Word*>> lines;
  for (const Word& word : words) {
    if (lines.empty() || word.baseline - lines.back().front()->baseline > word.height / 3) {
      lines.emplace_back();
    }
    lines.back().push_back(&word);
  }
  for (std::vector<const Word*>& line : lines) {
    std::sort(line.begin(), line.end(), [](const Word* a, const Word* b) { return a->left < b->left; });
  }
  const Word& first = words.front();
  const double glyph =
      first.text.empty() ? 0 : first.box->bbox().width() / static_cast<double>(first.box->text().size());
  double left = first.left;
  double pitch = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    left = std::min(left, lines[i].front()->left);
    if (i > 0) {
      const double gap = lines[i].front()->baseline - lines[i - 1].front()->baseline;
      pitch = pitch == 0 ? gap : std::min(pitch, gap);
    }
  }
  // A block that goes on from the page before keeps that page's edge, where its lines are
  // indented from, so that a rule across the page keeps its indentation (a Sigma rule its
  // structure).
  if (carried && glyph > 0 && std::abs(carried->glyph - glyph) <= glyph / 100 && carried->left < left &&
      is_monospaced_blank(left - carried->left, glyph)) {
    left = carried->left;
  }
  edge = {left, glyph};
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const double gap = lines[i].front()->baseline - lines[i - 1].front()->baseline;
      out.append(1 + static_cast<std::size_t>(std::max(0.0, std::round(gap / pitch) - 1)), '\n');
    }
    std::size_t column = 0;
    const Word* before = nullptr;
    for (const Word* word : lines[i]) {
      auto at = glyph > 0 ? static_cast<std::size_t>(std::max(0.0, std::round((word->left - left) / glyph))) : column;
      if (before != nullptr && at <= column) {
        at = column + (before->box->has_space_after() || glyph <= 0 ? 1 : 0);
      }
      out.append(at - column, ' ');
      out += word->text;
      column = at + word->box->text().size();
      before = word;
    }
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string_view::npos;
       at = line.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Where poppler wrote the block `block` among the lines `lines`, from line `from` on: the lines
// from the first that is all words of the block to the one that holds its last word, with only
// blank lines or words of the block between; none when its words are written otherwise.
struct Span {
  std::size_t first;
  std::size_t end;
};

std::optional<Span> span_of(const std::vector<Word>& block, const std::vector<std::string>& lines, std::size_t from) {
  std::multiset<std::string_view> left;
  for (const Word& word : block) {
    left.insert(word.text);
  }
  const auto all_in_block = [&](std::multiset<std::string_view>& pool, const std::vector<std::string_view>& words) {
    for (const std::string_view word : words) {
      const auto found = pool.find(word);
      if (found == pool.end()) {
        return false;
      }
      pool.erase(found);
    }
    return true;
  };
  for (std::size_t first = from; first < lines.size(); ++first) {
    const std::vector<std::string_view> opening = words_of(lines[first]);
    if (opening.empty() || opening.front() != block.front().text) {
      continue;
    }
    std::multiset<std::string_view> pool = left;
    if (!all_in_block(pool, opening)) {
      continue;
    }
    std::size_t end = first + 1;
    for (std::size_t line = first + 1; line < lines.size() && !pool.empty(); ++line) {
      const std::vector<std::string_view> words = words_of(lines[line]);
      if (!words.empty() && !all_in_block(pool, words)) {
        break;
      }
      end = words.empty() ? end : line + 1;
    }
    if (pool.empty()) {
      return Span{first, end};
    }
  }
  return std::nullopt;
}

// `text`, a page's text as poppler lays it out in reading order, with its code as the page draws
// it: each block of code (see code_blocks) in place of the lines poppler wrote it in, laid out
// from the places of its words (see laid_out_block; the first from `edge`, that of the last block
// of the page before, which `edge` then becomes for this page). The prose keeps poppler's order
// and lines.
std::string with_code_layout(const std::string& text, const std::vector<poppler::text_box>& boxes,
                             std::optional<CodeEdge>& edge) {
  const std::vector<std::string> lines = split_lines(text);
  std::string out;
  std::size_t next = 0; // the first line not yet written
  const auto write_lines = [&](std::size_t end) {
    for (; next < end; ++next) {
      out += lines[next];
      if (next + 1 < lines.size()) {
        out += '\n';
      }
    }
  };
  const std::optional<CodeEdge> carried = edge;
  edge.reset();
  for (const std::vector<Word>& block : code_blocks(boxes)) {
    const std::optional<Span> span = span_of(block, lines, next);
    if (!span) {
      continue; // written otherwise (a hyphen taken out): left as poppler wrote it
    }
    write_lines(span->first);
    const std::optional<CodeEdge> from = edge ? std::nullopt : carried; // the page's first block
    out += laid_out_block(block, from, edge.emplace());
    next = span->end;
    if (next < lines.size()) {
      out += '\n';
    }
  }
  write_lines(lines.size());
  return out;
}

// Where a line that is not blank lies in a page's text: from `start` to `end`, its line break.
struct FilledLine {
  std::size_t start;
  std::size_t end;
};

std::vector<FilledLine> filled_lines(std::string_view text) {
  std::vector<FilledLine> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Poppler ends a page with a form feed.
    if (text.substr(start, end - start).find_first_not_of(" \t\r\f") != std::string_view::npos) {
      lines.push_back({start, end});
    }
    start = end + 1;
  }
  return lines;
}

// A line as a running header or footer is known on every page: its blanks as one and each run of
// digits as "#", with the runs in `numbers`.
struct MaskedLine {
  std::string key;
  std::vector<std::string_view> numbers;
};

MaskedLine masked(std::string_view line) {
  MaskedLine out;
  for (std::size_t at = 0; at < line.size();) {
    const auto is_digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    const auto is_blank = [&](std::size_t i) { return line[i] == ' ' || line[i] == '\t' || line[i] == '\f'; };
    std::size_t end = at + 1;
    if (is_digit(at)) {
      while (end < line.size() && is_digit(end)) {
        ++end;
      }
      out.numbers.push_back(line.substr(at, end - at));
      out.key += '#';
    } else if (is_blank(at)) {
      while (end < line.size() && is_blank(end)) {
        ++end;
      }
      out.key += ' ';
    } else {
      out.key += line[at];
    }
    at = end;
  }
  const std::size_t first = out.key.find_first_not_of(' ');
  out.key =
      first == std::string::npos ? std::string() : out.key.substr(first, out.key.find_last_not_of(' ') + 1 - first);
  return out;
}

// Whether the lines of one key, on the pages in order, are a running line of a document of `pages`
// pages: on half its pages or more (two at least), the same but for one number at most, which
// then grows from page to page (the page's number). Lines of indicators or data that look alike
// once masked differ in more numbers, or in one that does not grow.
bool is_running(const std::vector<const MaskedLine*>& lines, std::size_t pages) {
  if (lines.size() < 2 || 2 * lines.size() < pages) {
    return false;
  }
  std::optional<std::size_t> varying;
  for (std::size_t n = 0; n < lines.front()->numbers.size(); ++n) {
    const auto same = [&](const MaskedLine* line) { return line->numbers[n] == lines.front()->numbers[n]; };
    if (!std::all_of(lines.begin(), lines.end(), same)) {
      if (varying) {
        return false;
      }
      varying = n;
    }
  }
  if (!varying) {
    return true;
  }
  int last = -1;
  for (const MaskedLine* line : lines) {
    const std::string_view digits = line->numbers[*varying];
    int number = 0;
    if (digits.size() > 6 || std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc() ||
        number <= last) {
      return false;
    }
    last = number;
  }
  return true;
}

// The pages' texts without their running headers and footers: the lines that half the pages or
// more repeat among their first three or their last three (is_running), each with the blank lines
// that set it apart from the page's other text. A page starts and ends as a page without them
// does. Lines repeated elsewhere, and the lines of a single page, stay.
void drop_running_lines(std::vector<std::string>& texts) {
  constexpr std::size_t k_depth = 3; // header or footer lines a page may have
  if (texts.size() < 2) {
    return;
  }
  std::vector<std::vector<FilledLine>> filled;
  filled.reserve(texts.size());
  for (const std::string& text : texts) {
    filled.push_back(filled_lines(text));
  }
  std::vector<std::size_t> top(texts.size());    // header lines found on each page
  std::vector<std::size_t> bottom(texts.size()); // footer lines
  // Peels the line at `depth` from the top (or bottom) of every page still peeled that far.
  const auto peel = [&](std::vector<std::size_t>& peeled, std::size_t depth, bool from_top) {
    std::vector<MaskedLine> lines(texts.size());
    std::map<std::string, std::vector<const MaskedLine*>> by_key;
    for (std::size_t page = 0; page < texts.size(); ++page) {
      const std::vector<FilledLine>& page_lines = filled[page];
      if (peeled[page] != depth || top[page] + bottom[page] >= page_lines.size()) {
        continue;
      }
      const FilledLine line = page_lines[from_top ? depth : page_lines.size() - 1 - depth];
      lines[page] = masked(std::string_view(texts[page]).substr(line.start, line.end - line.start));
      by_key[lines[page].key].push_back(&lines[page]);
    }
    for (const auto& [key, same] : by_key) {
      if (is_running(same, texts.size())) {
        for (const MaskedLine* line : same) {
          ++peeled[static_cast<std::size_t>(line - lines.data())];
        }
      }
    }
  };
  for (std::size_t depth = 0; depth < k_depth; ++depth) {
    peel(top, depth, true);
  }
  for (std::size_t depth = 0; depth < k_depth; ++depth) {
    peel(bottom, depth, false);
  }
  for (std::size_t page = 0; page < texts.size(); ++page) {
    const std::vector<FilledLine>& lines = filled[page];
    const std::size_t size = texts[page].size();
    std::size_t top_from = 0;
    std::size_t top_to = 0;
    if (top[page] > 0) {
      top_from = lines.front().start;
      top_to = top[page] < lines.size() ? lines[top[page]].start : lines[top[page] - 1].end;
    }
    std::size_t bottom_from = size;
    std::size_t bottom_to = size;
    if (bottom[page] > 0) {
      const std::size_t first = lines.size() - bottom[page];
      bottom_from = first > top[page] ? lines[first - 1].end : lines[first].start;
      bottom_to = lines.back().end;
    }
    if (top_to > top_from || bottom_to > bottom_from) {
      std::string& text = texts[page];
      text = text.substr(0, top_from) + text.substr(top_to, bottom_from - top_to) + text.substr(bottom_to);
    }
  }
}

int extract_text(std::string_view bytes, cti_pdf_sink sink, void* sink_data, int* failed_page) {
  // Poppler writes its parser complaints to standard error unless a handler takes them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });

  // Poppler counts the bytes in an int.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return CTI_PDF_UNREADABLE;
  }
  // Read where they are: the document keeps pointing into `bytes` until it is destroyed.
  const std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    return CTI_PDF_UNREADABLE;
  }
  if (doc->is_locked()) {
    return CTI_PDF_ENCRYPTED;
  }
  std::vector<std::string> texts(static_cast<std::size_t>(doc->pages()));
  std::optional<CodeEdge> code_edge; // of the last block of code of the page before
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(index)));
    if (!page) {
      *failed_page = static_cast<int>(index) + 1;
      return CTI_PDF_PAGE_UNREADABLE;
    }
    texts[index] = with_code_layout(utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout)),
                                    page->text_list(), code_edge);
  }
  drop_running_lines(texts);
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if ((index > 0 && sink(sink_data, "\n\n", 2) != 0) ||
        sink(sink_data, texts[index].data(), texts[index].size()) != 0) {
      return CTI_PDF_NO_MEMORY;
    }
    std::string().swap(texts[index]); // handed over: the sink holds it now
  }
  return CTI_PDF_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
cti_pdf_extract_text_of_bytes(const char* bytes, size_t size, cti_pdf_sink sink, void* sink_data, int* failed_page) {
  try {
    return extract_text(std::string_view(bytes, size), sink, sink_data, failed_page);
  } catch (const std::bad_alloc&) {
    return CTI_PDF_NO_MEMORY;
  }
}
