#include "pdf_reader.h"

#include "running_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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
// it: each of its blocks of code `blocks` (code_blocks) in place of the lines poppler wrote it in,
// laid out from the places of its words (see laid_out_block; the first from `edge`, that of the
// last block of the page before, which `edge` then becomes for this page). The prose keeps
// poppler's order and lines.
std::string with_code_layout(const std::string& text, const std::vector<std::vector<Word>>& blocks,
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
  for (const std::vector<Word>& block : blocks) {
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

// The rows the page draws, top to bottom: its words that lie flat, by baseline, on a page
// `page_height` high; with the glyphs of the rows at its edges (RunningLines::at_edge), where
// running lines are looked for. A row's words that are in one of `blocks` are code.
std::vector<cti::pdf_reader::DrawnRow> drawn_rows(const std::vector<poppler::text_box>& boxes,
                                                  const std::vector<std::vector<Word>>& blocks, double page_height) {
  std::vector<double> code_glyph(boxes.size());
  for (const std::vector<Word>& block : blocks) {
    const poppler::text_box& first = *block.front().box;
    const double glyph = first.bbox().width() / static_cast<double>(std::max<std::size_t>(1, first.text().size()));
    for (const Word& word : block) {
      code_glyph[static_cast<std::size_t>(word.box - boxes.data())] = glyph;
    }
  }
  struct Flat {
    std::size_t box;
    double baseline;
    double left;
    double height;
  };
  std::vector<Flat> flat;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const poppler::rectf area = boxes[i].bbox();
    if (boxes[i].rotation() == 0 && area.height() > 0) {
      flat.push_back({i, area.y() + area.height(), area.x(), area.height()});
    }
  }
  std::sort(flat.begin(), flat.end(), [](const Flat& a, const Flat& b) { return a.baseline < b.baseline; });
  std::vector<std::size_t> starts; // of the rows in `flat`
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (starts.empty() || flat[i].baseline - flat[starts.back()].baseline > flat[starts.back()].height / 3) {
      starts.push_back(i);
    }
  }
  std::vector<cti::pdf_reader::DrawnRow> rows(starts.size());
  for (std::size_t r = 0; r < starts.size(); ++r) {
    const auto from = flat.begin() + static_cast<std::ptrdiff_t>(starts[r]);
    const auto to = r + 1 < starts.size() ? flat.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]) : flat.end();
    cti::pdf_reader::DrawnRow& row = rows[r];
    row.from_top = from->baseline;
    row.from_bottom = page_height - from->baseline;
    row.height = from->height;
    if (!cti::pdf_reader::RunningLines::at_edge(r, starts.size())) {
      continue;
    }
    std::sort(from, to, [](const Flat& a, const Flat& b) { return a.left < b.left; });
    for (auto word = from; word != to; ++word) {
      for (const char c : utf8_of(boxes[word->box].text())) {
        if (c != ' ') {
          row.glyphs += c;
        }
      }
      row.code_glyph = std::max(row.code_glyph, code_glyph[word->box]);
      const double glyph = even_glyph_width(boxes[word->box]);
      row.even_glyph = word == from || std::abs(glyph - row.even_glyph) <= row.even_glyph / 100 ? glyph : 0;
    }
  }
  return rows;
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
  cti::pdf_reader::RunningLines running;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(index)));
    if (!page) {
      *failed_page = static_cast<int>(index) + 1;
      return CTI_PDF_PAGE_UNREADABLE;
    }
    const std::vector<poppler::text_box> boxes = page->text_list();
    const std::vector<std::vector<Word>> blocks = code_blocks(boxes);
    texts[index] = with_code_layout(utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout)),
                                    blocks, code_edge);
    const poppler::rectf area = page->page_rect();
    const poppler::page::orientation_enum turn = page->orientation();
    running.add_page(
        drawn_rows(boxes, blocks,
                   turn == poppler::page::landscape || turn == poppler::page::seascape ? area.width() : area.height()));
  }
  running.leave_out(texts);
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
